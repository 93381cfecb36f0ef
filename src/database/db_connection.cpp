// db_connection.cpp: DbConnection over MariaDB Connector/C (the only file that includes mysql.h).
#include "database/db_connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "database/session_reuse.h"

namespace lumetra {
namespace {

constexpr const char* kReadCommitted = "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";

const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A link that dies without a word (a cable pulled, a router gone) would keep a statement
// waiting for hours. Keepalive probes after a minute of silence, six of them ten seconds
// apart, find a dead peer in about two minutes; the read then fails as a lost connection. A
// live server's system answers the probes, so a statement may still run as long as it needs.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;

// Best effort: a session over a local socket has no TCP options to set.
void keep_link_alive(MYSQL* mysql) {
  const int fd = static_cast<int>(mysql_get_socket(mysql));
  const auto set = [fd](int level, int option, int value) {
    (void)setsockopt(fd, level, option, &value, sizeof value);
  };
  set(SOL_SOCKET, SO_KEEPALIVE, 1);
  set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  set(IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

}  // namespace

int QueryResult::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (equals_ignore_case(columns[i], name)) return static_cast<int>(i);
  return -1;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "`";
  for (const char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

bool is_connection_lost(const Failure& failure) {
  const int code = failure.code;
  // Every error of the client library itself (2000..2999, 5000..5999) is about the link, not a
  // statement; the server sends the other two just before it closes the session.
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code <= 5999) ||
         code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN;
}

void DbConnection::Closer::operator()(st_mysql* handle) const { mysql_close(handle); }

void end_session(st_mysql* session) { mysql_close(session); }

DbConnection::DbConnection() = default;
DbConnection::~DbConnection() { disconnect(); }

Failure DbConnection::last_failure() const {
  if (!handle_) return Failure{CR_SERVER_GONE_ERROR, "Not connected to the database server"};
  return Failure{static_cast<int>(mysql_errno(handle_.get())), mysql_error(handle_.get())};
}

Status DbConnection::connect(const ConnectionSettings& settings) {
  disconnect();
  settings_ = settings;
  if (SessionReuse* reuse = SessionReuse::current()) {
    bool nonblocking = static_cast<bool>(wait_handler_);
    if (st_mysql* kept = reuse->take(settings, nonblocking)) {
      handle_.reset(kept);
      nonblocking_ = nonblocking;
      return Status();
    }
  }
  std::unique_ptr<st_mysql, Closer> handle(mysql_init(nullptr));
  if (!handle) return Failure{CR_OUT_OF_MEMORY, "MySQL client ran out of memory"};
  MYSQL* mysql = handle.get();
  const my_bool no = 0;
  mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &no);
  // The init command runs again on any new session, so the isolation level can never be lost.
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND, kReadCommitted);
  if (!settings.character_set.empty())
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, settings.character_set.c_str());
  if (!settings.bind_address.empty())
    mysql_optionsv(mysql, MYSQL_OPT_BIND, settings.bind_address.c_str());
  if (settings.compress) mysql_optionsv(mysql, MYSQL_OPT_COMPRESS);
  // Lets send() wait for an answer a second at a time; the blocking calls work as before.
  nonblocking_ = wait_handler_ && mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0) == 0;
  const auto seconds = [](std::chrono::seconds limit) {
    return static_cast<unsigned>(std::max<std::chrono::seconds::rep>(limit.count(), 1));
  };
  const unsigned connect_timeout = seconds(settings.connect_timeout);
  const unsigned read_timeout = seconds(settings.read_timeout);
  const unsigned write_timeout = seconds(settings.write_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  const unsigned long flags =
      settings.multi_statements ? CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS : 0;
  const unsigned port = settings.port > 0 ? static_cast<unsigned>(settings.port) : 0;
  if (!mysql_real_connect(mysql, or_null(settings.host), or_null(settings.user),
                          or_null(settings.password), or_null(settings.database), port, nullptr,
                          flags))
    return Failure{static_cast<int>(mysql_errno(mysql)), mysql_error(mysql)};
  keep_link_alive(mysql);
  handle_ = std::move(handle);
  return Status();
}

void DbConnection::disconnect() {
  if (!handle_) return;
  SessionReuse* const reuse = SessionReuse::current();
  // A session lost on the way is not asked anything more: the library would wait for the rest
  // of its answer for ever.
  if (reuse != nullptr && !is_connection_lost(last_failure()) &&
      !mysql_more_results(handle_.get()) && reset_session()) {
    reuse->keep(settings_, nonblocking_, handle_.release());
    return;
  }
  handle_.reset();
}

bool DbConnection::reset_session() {
  MYSQL* mysql = handle_.get();
  if (mysql_reset_connection(mysql) != 0) return false;
  // The reset keeps the database the session last chose, and gives the server's isolation
  // level: both are set again, in one call where the session takes several statements.
  std::string restore = kReadCommitted;
  if (!settings_.database.empty()) {
    if (!settings_.multi_statements) {
      if (mysql_select_db(mysql, settings_.database.c_str()) != 0) return false;
    } else {
      restore = "USE " + quote_identifier(settings_.database) + ";\n" + restore;
    }
  }
  return run_execute(restore, {}, nullptr).ok();
}

Status DbConnection::drain_results(std::string_view mark, int* after_mark) {
  bool marked = false;
  for (;;) {
    bool is_mark = false;
    if (MYSQL_RES* result = mysql_store_result(handle_.get())) {
      is_mark = after_mark != nullptr && !marked && mysql_num_fields(result) == 1 &&
                mysql_fetch_field_direct(result, 0)->name == mark;
      mysql_free_result(result);
    } else if (mysql_field_count(handle_.get()) != 0) {
      return last_failure();
    } else {
      affected_rows_ = mysql_affected_rows(handle_.get());
    }
    if (is_mark) {
      marked = true;
      *after_mark = 0;
    } else if (marked) {
      ++*after_mark;
    }
    const int next = mysql_next_result(handle_.get());
    if (next < 0) return Status();
    if (next > 0) return last_failure();
  }
}

Status DbConnection::execute(std::string_view sql) {
  Status outcome = run_execute(sql, {}, nullptr);
  if (observer_) observer_->statement_done(sql, outcome);
  return outcome;
}

Status DbConnection::execute(std::string_view sql, std::string_view mark, int& after_mark) {
  after_mark = -1;
  Status outcome = run_execute(sql, mark, &after_mark);
  if (observer_) observer_->statement_done(sql, outcome);
  return outcome;
}

Result<QueryResult> DbConnection::query(std::string_view sql) {
  Result<QueryResult> rows = run_query(sql);
  if (observer_) observer_->statement_done(sql, rows.ok() ? Status() : Status(rows.failure()));
  return rows;
}

unsigned long DbConnection::session_id() const {
  return handle_ ? mysql_thread_id(handle_.get()) : 0;
}

int DbConnection::send(std::string_view sql) {
  MYSQL* mysql = handle_.get();
  if (!wait_handler_ || !nonblocking_) return mysql_real_query(mysql, sql.data(), sql.size());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  Clock::time_point next_call = started + std::chrono::seconds(1);
  int result = 0;
  int waiting = mysql_real_query_start(&result, mysql, sql.data(), sql.size());
  while (waiting != 0) {
    // The library's own limit (the read or write timeout) when it set one.
    const Clock::time_point library_limit =
        (waiting & MYSQL_WAIT_TIMEOUT) != 0
            ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql))
            : Clock::time_point::max();
    int ready = 0;
    while (ready == 0) {
      pollfd socket{static_cast<int>(mysql_get_socket(mysql)), 0, 0};
      if ((waiting & MYSQL_WAIT_READ) != 0) socket.events |= POLLIN;
      if ((waiting & MYSQL_WAIT_WRITE) != 0) socket.events |= POLLOUT;
      if ((waiting & MYSQL_WAIT_EXCEPT) != 0) socket.events |= POLLPRI;
      const Clock::time_point until = std::min(next_call, library_limit);
      const auto slice =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const int polled = poll(&socket, 1, static_cast<int>(std::max<long long>(slice.count(), 0)));
      if (polled < 0 && errno != EINTR) {
        ready = MYSQL_WAIT_READ;  // the library then sees the socket's error itself
      } else if (polled > 0) {
        if ((socket.revents & (POLLIN | POLLERR | POLLHUP)) != 0) ready |= MYSQL_WAIT_READ;
        if ((socket.revents & POLLOUT) != 0) ready |= MYSQL_WAIT_WRITE;
        if ((socket.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
      } else if (Clock::now() >= library_limit) {
        ready = MYSQL_WAIT_TIMEOUT;
      } else if (Clock::now() >= next_call) {
        next_call += std::chrono::seconds(1);
        wait_handler_(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started));
      }
    }
    waiting = mysql_real_query_cont(&result, mysql, ready);
  }
  return result;
}

Status DbConnection::run_execute(std::string_view sql, std::string_view mark, int* after_mark) {
  affected_rows_ = 0;
  if (!handle_) return last_failure();
  if (send(sql) != 0) return last_failure();
  return drain_results(mark, after_mark);
}

Result<QueryResult> DbConnection::run_query(std::string_view sql) {
  if (!handle_) return last_failure();
  MYSQL* mysql = handle_.get();
  if (send(sql) != 0) return last_failure();
  MYSQL_RES* result = mysql_store_result(mysql);
  if (!result && mysql_field_count(mysql) != 0) return last_failure();
  QueryResult rows;
  if (result) {
    const unsigned width = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned i = 0; i < width; ++i) rows.columns.emplace_back(fields[i].name);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<std::string>& values = rows.rows.emplace_back();
      std::vector<bool>& nulls = rows.nulls.emplace_back();
      for (unsigned i = 0; i < width; ++i) {
        values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
        nulls.push_back(row[i] == nullptr);
      }
    }
    mysql_free_result(result);
  }
  if (mysql_more_results(mysql)) {
    if (mysql_next_result(mysql) > 0) return last_failure();
    if (const Status rest = drain_results(); !rest.ok()) return rest.failure();
  }
  return rows;
}

bool DbConnection::server_spoke_unasked() const {
  const int socket = handle_ ? static_cast<int>(mysql_get_socket(handle_.get())) : -1;
  if (socket < 0) return true;
  pollfd link{socket, POLLIN, 0};
  return poll(&link, 1, 0) != 0;  // readable, ended, in error, or not to be polled
}

std::string DbConnection::quote_text(std::string_view text) const {
  std::string escaped(text.size() * 2 + 1, '\0');
  const unsigned long length =
      handle_ ? mysql_real_escape_string(handle_.get(), escaped.data(), text.data(), text.size())
              : mysql_escape_string(escaped.data(), text.data(), text.size());
  escaped.resize(length);
  return "'" + escaped + "'";
}

Status DbConnection::ping() {
  if (!handle_) return last_failure();
  if (mysql_ping(handle_.get()) != 0) return last_failure();
  return Status();
}

}  // namespace lumetra
