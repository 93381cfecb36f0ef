// update_lock.cpp: UpdateLock::take over MariaDB's GET_LOCK.
#include "dbupdate/update_lock.h"

#include <cstdlib>
#include <string_view>

namespace lumetra {
namespace {

// Lock names stop at 64 characters and database names may take 64 by themselves, so the name
// holds a digest of the data database's name. Every station computes the same one on the server.
constexpr std::string_view kLockName = "CONCAT('lumetra_atualizacao_', MD5(DATABASE()))";
// The wait stays under the 5 s after which a waiting statement is reported as held up by other
// sessions: a run that holds the lock is reported by the line that the refusal gives instead.
const std::string kTakeLock = "SELECT GET_LOCK(" + std::string(kLockName) + ", 4)";
const std::string kStillHeld =
    "SELECT IS_USED_LOCK(" + std::string(kLockName) + ") = CONNECTION_ID()";
// The connection that holds the lock of the same name, or NULL.
const std::string kLockHolder = "SELECT IS_USED_LOCK(" + std::string(kLockName) + ")";
// The lock lives as long as its idle connection; the server's idle limit (often minutes on
// shared servers) must not end it in the middle of a long update.
constexpr const char* kKeepIdleSession = "SET SESSION wait_timeout = 31536000";
// How long the lock is taken as held on the word of its quiet link alone.
constexpr std::chrono::seconds kAskServerEvery{1};

}  // namespace

Result<std::optional<UpdateLockHolder>> update_lock_holder(DbConnection& data) {
  Result<QueryResult> used = data.query(kLockHolder);
  if (!used.ok()) return used.failure();
  const QueryResult& id = used.value();
  if (id.rows.empty() || id.nulls[0][0]) return std::optional<UpdateLockHolder>();
  Result<QueryResult> session = data.query(
      "SELECT HOST, TIME FROM information_schema.PROCESSLIST WHERE ID = " + id.rows[0][0]);
  if (!session.ok()) return session.failure();
  UpdateLockHolder holder;
  if (!session.value().rows.empty()) {
    holder.station = station_of(session.value().rows[0][0]);
    holder.idle_seconds = std::atoll(session.value().rows[0][1].c_str());
  }
  return std::optional<UpdateLockHolder>(holder);
}

bool UpdateLock::held() {
  // The lock lives as long as its session, and a session that the server ends shows at once on
  // its link, without a call. The server is asked when the link stirred, and at least every
  // kAskServerEvery for a link cut on the way, which shows nothing.
  if (session_.ZCDados && !session_.ZCDados->server_spoke_unasked() &&
      Clock::now() - confirmed_ < kAskServerEvery)
    return true;
  std::string answer;
  if (session_.ZCDados) {
    const Result<QueryResult> asked = session_.ZCDados->query(kStillHeld);
    if (asked.ok() && !asked.value().rows.empty() && !asked.value().rows[0].empty())
      answer = asked.value().rows[0][0];
  }
  if (answer == "1") {
    confirmed_ = Clock::now();
    return true;
  }
  progress_.SetStatus(
      "A reserva do banco de dados para esta atualização foi perdida (a conexão dela caiu ou foi "
      "encerrada); a atualização parou sem outras alterações. Refaça a atualização.");
  return false;
}

bool UpdateLock::take(const std::string& AConexao) {
  if (!session_.ConnectTo(AConexao, stDados)) return false;
  DbConnection& session = *session_.ZCDados;
  std::string failure;
  if (const Status kept = session.execute(kKeepIdleSession); !kept.ok()) {
    failure = kept.failure().message;
  } else if (Result<QueryResult> taken = session.query(kTakeLock); !taken.ok()) {
    failure = taken.failure().message;
  } else {
    const auto& rows = taken.value().rows;
    const std::string answer = rows.empty() || rows[0].empty() ? "" : rows[0][0];
    if (answer == "1") {
      confirmed_ = Clock::now();
      return true;
    }
    if (answer == "0") {
      session_.DisconnectTo(stDados);
      progress_.SetStatus(
          "Outra atualização deste banco de dados está em andamento. Aguarde o término e refaça "
          "a atualização.");
      return false;
    }
    failure = "GET_LOCK returned NULL";
  }
  session_.DisconnectTo(stDados);
  progress_.SetStatus("Não foi possível reservar o banco de dados para a atualização: " + failure);
  return false;
}

}  // namespace lumetra
