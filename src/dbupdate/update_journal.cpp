// update_journal.cpp: UpdateJournal over the table lumetra_journal.
#include "dbupdate/update_journal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "common/text.h"
#include "database/sql_script.h"
#include "platform/sha256.h"

namespace lumetra {
namespace {

// InnoDB whatever the server's default engine: a row must commit or roll back together with
// the statement it records.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS lumetra_journal ("
    "versao VARCHAR(64) NOT NULL, "
    "parte VARCHAR(10) NOT NULL, "
    "item INT NOT NULL, "
    "seq INT NOT NULL, "
    "sha256 CHAR(64) NOT NULL, "
    "executado_em DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "pendente TINYINT NOT NULL DEFAULT 0, "
    "comando MEDIUMTEXT NULL, "
    "PRIMARY KEY (versao, parte, item, seq)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
// A table made before statements could be noted as about to run lacks the last two columns.
constexpr const char* kAddIntentColumns =
    "ALTER TABLE lumetra_journal ADD COLUMN pendente TINYINT NOT NULL DEFAULT 0, "
    "ADD COLUMN comando MEDIUMTEXT NULL";
// The part of the row that says a version ran to its end.
constexpr const char* kConcluida = "concluida";
constexpr const char* kNonTransactionalTables =
    "SELECT LOWER(t.TABLE_NAME) FROM information_schema.TABLES t "
    "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
    "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_TYPE = 'BASE TABLE' "
    "AND e.TRANSACTIONS <> 'YES'";
constexpr int kNoSuchTable = 1146;
constexpr int kNoSuchColumn = 1054;
constexpr std::array<std::string_view, 7> kRowsOnlyVerbs = {"insert", "update", "delete", "replace",
                                                            "select", "do",     "set"};
constexpr std::size_t kShownStatementBytes = 500;

// The profile's data database on a connection of the caller's, or a failure without a line.
Status connect_quietly(DbConnection& connection, const std::string& AConexao) {
  return connection.connect(database_settings(AConexao, stDados));
}

bool is_identifier_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '_' || c == '$' || byte >= 0x80;
}

// True when name occurs in text as a whole identifier; both in lower case.
bool names_table(const std::string& text, const std::string& name) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !is_identifier_byte(text[at - 1])) &&
        (end == text.size() || !is_identifier_byte(text[end])))
      return true;
  }
  return false;
}

// Statements that change rows only: they cannot create or convert a table.
bool changes_rows_only(std::string_view sql) {
  const std::string_view verb = statement_verb(sql);
  return std::any_of(kRowsOnlyVerbs.begin(), kRowsOnlyVerbs.end(), [&](std::string_view rows_only) {
    return equals_ignore_case(verb, rows_only);
  });
}

// The rows of the version, read with a lock: it waits for a transaction that a killed run left
// on the server to end, so a statement whose record is about to commit is not taken as one
// still to run. A completion row of the version is from a run that started it before: the same
// call takes it away, as the version starts again.
std::string read_version_rows(const std::string& versao) {
  const std::string done = std::string("parte = '") + kConcluida + "'";
  return "SELECT parte, item, seq, sha256, pendente, comando FROM lumetra_journal WHERE versao = " +
         versao + " AND NOT " + done + " ORDER BY parte, item, seq LOCK IN SHARE MODE;\n" +
         "DELETE FROM lumetra_journal WHERE versao = " + versao + " AND " + done;
}

// At most the first bytes of a statement, not cutting a character in two.
std::string shown(const std::string& sql) {
  if (sql.size() <= kShownStatementBytes) return sql;
  std::size_t end = kShownStatementBytes;
  while (end > 0 && (static_cast<unsigned char>(sql[end]) & 0xC0) == 0x80) --end;
  return sql.substr(0, end) + "...";
}

}  // namespace

bool UpdateJournal::open(ServerConnections& connections, const std::string& AConexao) {
  usable_ = false;
  tables_stale_ = true;
  recorded_.clear();
  if (!connections.ConnectTo(AConexao, stDados)) return false;
  DbConnection& connection = *connections.ZCDados;
  const std::string read_rows = read_version_rows(connection.quote_text(versao_));
  Result<QueryResult> rows = connection.query(read_rows);
  // The table is made at the first version this program runs on the database, and given its
  // last two columns when an older one made it.
  if (!rows.ok() && rows.failure().code == kNoSuchTable) {
    if (const Status created = connection.execute(kCreateTable); !created.ok()) {
      connections.DisconnectTo(stDados);
      // Without the right to create it the version runs as it would without a journal.
      progress_.SetStatus("Não foi possível criar o diário da atualização (lumetra_journal): " +
                          created.failure().message);
      return !is_connection_lost(created.failure());
    }
    rows = connection.query(read_rows);
  } else if (!rows.ok() && rows.failure().code == kNoSuchColumn) {
    const Status added = connection.execute(kAddIntentColumns);
    rows = added.ok() ? connection.query(read_rows) : Result<QueryResult>(added.failure());
  }
  connections.DisconnectTo(stDados);
  if (!rows.ok()) {
    // Running the version without what the journal holds could repeat its statements.
    progress_.SetStatus("Não foi possível ler o diário da atualização (lumetra_journal): " +
                        rows.failure().message);
    return false;
  }
  bool unsure = false;
  for (const std::vector<std::string>& row : rows.value().rows) {
    if (row[4] != "0") {
      report_unsure(row);
      unsure = true;
      continue;
    }
    recorded_.emplace(row[0], std::atoi(row[1].c_str()), std::atoi(row[2].c_str()), row[3]);
  }
  if (unsure) return false;
  usable_ = true;
  return true;
}

void UpdateJournal::report_unsure(const std::vector<std::string>& row) {
  progress_.SetStatus("A versão " + versao_ +
                      " parou durante um comando que altera tabela sem transações (MyISAM, "
                      "Aria): ele pode ter sido aplicado sem registro e não será repetido.");
  progress_.SetStatus("Confira à mão se este comando foi aplicado (lumetra_journal: versao " +
                      versao_ + ", parte " + row[0] + ", item " + row[1] + ", seq " + row[2] +
                      "): " + shown(row[5]));
  progress_.SetStatus(
      "Se foi aplicado, marque a linha com pendente = 0; se não foi, apague a linha; depois "
      "refaça a atualização.");
}

bool UpdateJournal::complete(const std::string& AConexao) {
  if (!usable_) return true;
  DbConnection connection;
  Status done = connect_quietly(connection, AConexao);
  if (done.ok()) {
    const std::string versao = connection.quote_text(versao_);
    // One transaction: the version is either still unfinished with its rows, or complete.
    done = connection.execute(
        "START TRANSACTION;\nDELETE FROM lumetra_journal WHERE versao = " + versao +
        ";\nINSERT INTO lumetra_journal (versao, parte, item, seq, sha256) "
        "VALUES (" +
        versao + ", '" + kConcluida + "', 0, 0, '');\nCOMMIT");
  }
  if (!done.ok()) {
    progress_.SetStatus("Não foi possível registrar o fim da versão " + versao_ +
                        " no diário da atualização (lumetra_journal): " + done.failure().message);
    return false;
  }
  recorded_.clear();
  return true;
}

bool UpdateJournal::unfinished_versions(Progress& progress, const std::string& AConexao,
                                        std::vector<std::string>& versions) {
  versions.clear();
  DbConnection connection;
  Status connected = connect_quietly(connection, AConexao);
  Result<QueryResult> rows =
      connected.ok()
          ? connection.query(std::string("SELECT DISTINCT versao FROM lumetra_journal j WHERE NOT "
                                         "EXISTS (SELECT 1 FROM lumetra_journal c WHERE c.versao "
                                         "= j.versao AND c.parte = '") +
                             kConcluida + "')")
          : Result<QueryResult>(connected.failure());
  if (!rows.ok()) {
    // A database this program never updated has no table, and nothing to resume.
    if (rows.failure().code == kNoSuchTable) return true;
    progress.SetStatus("Não foi possível ler o diário da atualização (lumetra_journal): " +
                       rows.failure().message);
    return false;
  }
  for (const std::vector<std::string>& row : rows.value().rows) versions.push_back(row[0]);
  return true;
}

Result<std::pair<std::string, long long>> UpdateJournal::first_unfinished(DbConnection& data) {
  // The completion rows of the versions a run finished stay until its last version ends.
  const auto unfinished = [&](const char* done_count) {
    return data.query(std::string("SELECT versao, ") + done_count +
                      " FROM lumetra_journal j WHERE NOT EXISTS (SELECT 1 FROM lumetra_journal "
                      "c WHERE c.versao = j.versao AND c.parte = '" +
                      kConcluida + "') GROUP BY versao ORDER BY versao LIMIT 1");
  };
  Result<QueryResult> rows = unfinished("SUM(pendente = 0)");
  // A table made before statements could be noted as about to run has only statements done.
  if (!rows.ok() && rows.failure().code == kNoSuchColumn) rows = unfinished("COUNT(*)");
  if (!rows.ok() && rows.failure().code == kNoSuchTable) return std::pair<std::string, long long>();
  if (!rows.ok()) return rows.failure();
  if (rows.value().rows.empty()) return std::pair<std::string, long long>();
  return std::pair(rows.value().rows[0][0], std::atoll(rows.value().rows[0][1].c_str()));
}

void UpdateJournal::clear_all(const std::string& AConexao) {
  DbConnection connection;
  if (!connect_quietly(connection, AConexao).ok()) return;
  // A database this program never updated has no table, and needs none.
  (void)connection.execute("DELETE FROM lumetra_journal");
}

bool UpdateJournal::needs_intent(DbConnection& connection, std::string_view sql) {
  // A statement that commits by itself is recorded after it ran whatever the engine, and is
  // written to be harmless to repeat, so a note before it would only stop a run for nothing.
  // It may create or convert a table: the list is read again when a statement next needs it.
  if (commits_by_itself(sql)) {
    tables_stale_ = true;
    return false;
  }
  if (tables_stale_) {
    Result<QueryResult> tables = connection.query(kNonTransactionalTables);
    // Not knowing which tables lack transactions, every statement is taken as touching one.
    if (!tables.ok()) return true;
    non_transactional_.clear();
    for (const std::vector<std::string>& row : tables.value().rows)
      non_transactional_.push_back(row[0]);
  }
  // A statement that may create or convert a table changes the list for the ones after it.
  tables_stale_ = !changes_rows_only(sql);
  const std::string text = to_lower_ascii(sql);
  return std::any_of(non_transactional_.begin(), non_transactional_.end(),
                     [&](const std::string& name) { return names_table(text, name); });
}

bool UpdateJournal::Script::recorded(int index, std::string_view sql) const {
  return journal_.recorded_.count(Row(part_, item_, index + 1, sha256_hex(sql))) > 0;
}

std::string UpdateJournal::Script::record(const DbConnection& connection, int index,
                                          std::string_view sql) const {
  // Without a usable table the statement still runs in its transaction, unrecorded.
  if (!journal_.usable_) return "DO 0";
  // REPLACE: a row of a statement that the server has changed since is taken over, and so is
  // the note that the statement was about to run.
  return "REPLACE INTO lumetra_journal (versao, parte, item, seq, sha256) VALUES " +
         row(connection, index, sql);
}

std::string UpdateJournal::Script::claim(const DbConnection& connection, int index,
                                         std::string_view sql) const {
  const std::string claimed = claim_row(connection, index, sql);
  return claimed.empty() ? claimed : claim_rows({claimed});
}

std::string UpdateJournal::Script::claim_row(const DbConnection& connection, int index,
                                             std::string_view sql) const {
  if (!journal_.usable_) return "";
  // A row an earlier run left at the statement's place, of a text the server has changed since,
  // is taken over by the record after the statement.
  const auto at = journal_.recorded_.lower_bound(Row(part_, item_, index + 1, ""));
  if (at != journal_.recorded_.end() && std::get<0>(*at) == part_ && std::get<1>(*at) == item_ &&
      std::get<2>(*at) == index + 1)
    return "";
  return row(connection, index, sql);
}

std::string UpdateJournal::claim_rows(const std::vector<std::string>& rows) {
  std::string sql = "INSERT INTO lumetra_journal (versao, parte, item, seq, sha256) VALUES ";
  for (const std::string& row : rows) sql.append(row).append(",");
  sql.pop_back();
  return sql;
}

std::string UpdateJournal::count_group(const DbConnection& connection, const char* part, int first,
                                       int last) const {
  return "SELECT COUNT(*) FROM lumetra_journal" + group_rows(connection, part, first, last);
}

std::string UpdateJournal::release_group(const DbConnection& connection, const char* part,
                                         int first, int last) const {
  return "DELETE FROM lumetra_journal" + group_rows(connection, part, first, last);
}

std::string UpdateJournal::group_rows(const DbConnection& connection, const char* part, int first,
                                      int last) const {
  return " WHERE versao = " + connection.quote_text(versao_) + " AND parte = '" + part +
         "' AND seq = 1 AND item BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
}

std::string UpdateJournal::Script::row(const DbConnection& connection, int index,
                                       std::string_view sql) const {
  return "(" + connection.quote_text(journal_.versao_) + ", '" + part_ + "', " +
         std::to_string(item_) + ", " + std::to_string(index + 1) + ", '" + sha256_hex(sql) + "')";
}

void UpdateJournal::Script::record_failed(const Failure& failure) {
  if (journal_.failure_reported_) return;
  journal_.failure_reported_ = true;
  journal_.progress_.SetStatus(
      "Não foi possível registrar comando no diário da atualização (lumetra_journal): " +
      failure.message);
}

std::string UpdateJournal::Script::intent(DbConnection& connection, int index,
                                          std::string_view sql) {
  if (!journal_.usable_ || !journal_.needs_intent(connection, sql)) return "";
  return "REPLACE INTO lumetra_journal (versao, parte, item, seq, sha256, pendente, comando) "
         "VALUES (" +
         connection.quote_text(journal_.versao_) + ", '" + part_ + "', " + std::to_string(item_) +
         ", " + std::to_string(index + 1) + ", '" + sha256_hex(sql) + "', 1, " +
         connection.quote_text(sql) + ")";
}

}  // namespace lumetra
