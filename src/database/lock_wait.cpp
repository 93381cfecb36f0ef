// lock_wait.cpp: the process list and InnoDB's lock tables read for a waiting session.
#include "database/lock_wait.h"

#include "common/text.h"

namespace lumetra {
namespace {

// A holder's statement is cut to this many bytes before it is made printable and quoted in the
// line.
constexpr std::size_t kShownStatementLength = 200;

// Value of the named column in that row, or empty text when the result has no such column; the row
// must be in range.
std::string column(const QueryResult& rows, std::size_t row, const char* name) {
  const int index = rows.column_index(name);
  return index < 0 ? std::string() : rows.rows[row][static_cast<std::size_t>(index)];
}

// One holder per row, in the result's order; a NULL INFO reads as empty text, which lock_wait_line
// shows as an open transaction.
std::vector<LockHolder> holders_of(const QueryResult& rows) {
  std::vector<LockHolder> holders;
  for (std::size_t i = 0; i < rows.rows.size(); ++i)
    holders.push_back({column(rows, i, "ID"), column(rows, i, "HOST"), column(rows, i, "INFO")});
  return holders;
}

}  // namespace

std::optional<std::vector<LockHolder>> find_lock_holders(const ConnectionSettings& settings,
                                                         unsigned long waiting_id) {
  // A session of its own with a shorter connect timeout, so the lookup made during a wait gives up
  // sooner; each query here is one statement.
  ConnectionSettings looking = settings;
  looking.connect_timeout = std::chrono::seconds(5);
  looking.multi_statements = false;
  DbConnection session;
  if (!session.connect(looking).ok()) return std::nullopt;
  const std::string id = std::to_string(waiting_id);
  const Result<QueryResult> waiting =
      session.query("SELECT STATE, DB FROM information_schema.PROCESSLIST WHERE ID = " + id);
  // The waiting session no longer in the process list, or the list unreadable: no value.
  if (!waiting.ok() || waiting.value().rows.empty()) return std::nullopt;
  const std::string state = column(waiting.value(), 0, "STATE");
  const std::string database = column(waiting.value(), 0, "DB");

  const std::string fields = "SELECT ID, HOST, INFO FROM information_schema.PROCESSLIST WHERE ";
  // InnoDB's lock waits name the blocking transactions' threads, mapped back to process-list rows;
  // a failure or an empty result falls through to the state check.
  const Result<QueryResult> row_lock = session.query(
      fields +
      "ID IN (SELECT b.trx_mysql_thread_id FROM information_schema.INNODB_LOCK_WAITS w "
      "JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id "
      "JOIN information_schema.INNODB_TRX r ON r.trx_id = w.requesting_trx_id "
      "WHERE r.trx_mysql_thread_id = " +
      id + ") ORDER BY ID");
  if (row_lock.ok() && !row_lock.value().rows.empty()) return holders_of(row_lock.value());
  // No row-lock holder and a state without "lock" (case ignored): not waiting for a lock.
  if (to_lower_ascii(state).find("lock") == std::string::npos) return std::nullopt;
  // Every other session except the waiting one and this one, without daemon and binlog-dump
  // threads, limited to the waiting session's database when it has one.
  const Result<QueryResult> others = session.query(
      fields + "ID NOT IN (" + id +
      ", CONNECTION_ID()) AND COMMAND NOT IN ('Daemon', 'Binlog Dump')" +
      (database.empty() ? std::string() : " AND DB = " + session.quote_text(database)) +
      " ORDER BY ID");
  if (!others.ok()) return std::nullopt;
  return holders_of(others.value());
}

std::string lock_wait_line(std::chrono::seconds waited, const std::vector<LockHolder>& holders) {
  std::string line =
      "Comando aguardando há " + std::to_string(waited.count()) + " s um bloqueio de outra sessão";
  if (holders.empty()) return line + "; a espera continua até o limite do servidor.";
  line += ": ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const LockHolder& holder = holders[i];
    if (i > 0) line += "; ";
    line += holder.host + " (sessão " + holder.id + ")";
    line += holder.statement.empty()
                ? std::string(", sem comando em andamento (transação aberta)")
                : ", executando \"" +
                      printable_utf8(holder.statement.substr(0, kShownStatementLength)) + "\"";
  }
  return line + ". A espera continua até o limite do servidor.";
}

}  // namespace lumetra
