// update_journal.cpp: UpdateJournal over the table lumetra_journal.
#include "dbupdate/update_journal.h"

#include <cstdlib>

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
    "PRIMARY KEY (versao, parte, item, seq)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

// The profile's data database on a connection of the caller's, or a failure without a line.
Status connect_quietly(DbConnection& connection, const std::string& AConexao) {
  return connection.connect(database_settings(AConexao, stDados));
}

}  // namespace

bool UpdateJournal::open(ServerConnections& connections, const std::string& AConexao) {
  usable_ = false;
  recorded_.clear();
  if (!connections.ConnectTo(AConexao, stDados)) return false;
  DbConnection& connection = *connections.ZCDados;
  const std::string versao = connection.quote_text(versao_);
  if (const Status created = connection.execute(kCreateTable); !created.ok()) {
    connections.DisconnectTo(stDados);
    // Without the right to create it the version runs as it would without a journal.
    progress_.SetStatus("Não foi possível criar o diário da atualização (lumetra_journal): " +
                        created.failure().message);
    return !is_connection_lost(created.failure());
  }
  Status cleaned = connection.execute("DELETE FROM lumetra_journal WHERE versao <> " + versao);
  // A locking read waits for a transaction that a killed run left on the server to end, so a
  // statement whose record is about to commit is not taken as one still to run.
  Result<QueryResult> rows = cleaned.ok()
                                 ? connection.query(
                                       "SELECT parte, item, seq, sha256 FROM lumetra_journal "
                                       "WHERE versao = " +
                                       versao + " LOCK IN SHARE MODE")
                                 : Result<QueryResult>(cleaned.failure());
  connections.DisconnectTo(stDados);
  if (!rows.ok()) {
    // Running the version without what the journal holds could repeat its statements.
    progress_.SetStatus("Não foi possível ler o diário da atualização (lumetra_journal): " +
                        rows.failure().message);
    return false;
  }
  for (const std::vector<std::string>& row : rows.value().rows) {
    recorded_.emplace(row[0], std::atoi(row[1].c_str()), std::atoi(row[2].c_str()), row[3]);
  }
  usable_ = true;
  return true;
}

void UpdateJournal::clear(const std::string& AConexao) {
  if (!usable_) return;
  DbConnection connection;
  if (!connect_quietly(connection, AConexao).ok()) return;
  (void)connection.execute("DELETE FROM lumetra_journal WHERE versao = " +
                           connection.quote_text(versao_));
  recorded_.clear();
}

void UpdateJournal::clear_all(const std::string& AConexao) {
  DbConnection connection;
  if (!connect_quietly(connection, AConexao).ok()) return;
  // A database this program never updated has no table, and needs none.
  (void)connection.execute("DELETE FROM lumetra_journal");
}

bool UpdateJournal::Script::recorded(int index, std::string_view sql) const {
  return journal_.recorded_.count(Row(part_, item_, index + 1, sha256_hex(sql))) > 0;
}

std::string UpdateJournal::Script::record(const DbConnection& connection, int index,
                                          std::string_view sql) const {
  // Without a usable table the statement still runs in its transaction, unrecorded.
  if (!journal_.usable_) return "DO 0";
  // REPLACE: a row of a statement that the server has changed since is taken over.
  return "REPLACE INTO lumetra_journal (versao, parte, item, seq, sha256) VALUES (" +
         connection.quote_text(journal_.versao_) + ", '" + part_ + "', " + std::to_string(item_) +
         ", " + std::to_string(index + 1) + ", '" + sha256_hex(sql) + "')";
}

void UpdateJournal::Script::record_failed(const Failure& failure) {
  if (journal_.failure_reported_) return;
  journal_.failure_reported_ = true;
  journal_.progress_.SetStatus(
      "Não foi possível registrar comando no diário da atualização (lumetra_journal): " +
      failure.message);
}

}  // namespace lumetra
