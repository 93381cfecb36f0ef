// db_connection.h: DbConnection, the thin layer over MariaDB Connector/C that every database
// operation goes through: connect with a profile's settings, queries with named columns, direct
// execution of (multi-)statements and ping. Failures carry the library's own code and text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct st_mysql;

namespace lumetra {

struct ConnectionSettings {
  std::string database;  // empty: no default database
  std::string host;      // empty: the library's default (the local server's socket)
  std::string password;
  int port = 0;  // 0 or less: the library's default port
  std::string user;
  // The driver and client-library names of a profile. The client library is linked in, so
  // they select nothing here; they are kept so that a profile's values reach the connection.
  std::string protocol;
  std::string library_location;
  std::string character_set;      // empty: the library's default
  bool multi_statements = false;  // several ";"-separated statements per call, all results read
  std::string bind_address;       // local address to connect from; empty: any
  bool compress = false;          // the compressed client/server protocol
  // A server that takes the connection and never answers fails the connect after this long.
  std::chrono::seconds connect_timeout{10};
  // A backstop far beyond any statement's time (an ALTER of a large table may take an hour):
  // a dead link is found sooner by the keepalive probes.
  std::chrono::seconds read_timeout{4 * 3600};
  std::chrono::seconds write_timeout{600};

  bool operator==(const ConnectionSettings&) const = default;
};

// Ends a session of the client library (for SessionReuse, which keeps them).
void end_session(st_mysql* session);

// The rows of one query; every value is text, NULL reads as empty text and is marked in nulls.
class QueryResult {
 public:
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<bool>> nulls;  // per row and column: true where the value is NULL

  // Index of the column of that name, letter case ignored; -1 when there is none.
  int column_index(std::string_view name) const;
};

// name as an SQL identifier: in backticks, embedded backticks doubled.
std::string quote_identifier(std::string_view name);

// True for failures that mean the connection itself is gone (server gone away, lost connection,
// connection killed, server shut down) rather than one statement being refused.
bool is_connection_lost(const Failure& failure);

// Sees every statement that a connection sends and how it ended (a statement trace).
class StatementObserver {
 public:
  virtual ~StatementObserver() = default;
  virtual void statement_done(std::string_view sql, const Status& outcome) = 0;
};

class DbConnection {
 public:
  DbConnection();
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Opens a new session with these settings, closing any open one first (or takes one a
  // SessionReuse kept). Every session reads committed data only and commits each statement as
  // it runs; it never reconnects by itself.
  // Over TCP a silently dead link is found by keepalive probes in about two minutes and then
  // fails as a lost connection; a statement is limited only by the settings' read timeout.
  Status connect(const ConnectionSettings& settings);
  // Closes the session (or gives it back to a SessionReuse); a no-op when none is open.
  void disconnect();
  bool connected() const { return handle_ != nullptr; }
  const ConnectionSettings& settings() const { return settings_; }

  // Runs a statement that returns rows; with multi-statements on, the results of the further
  // statements are read and dropped, and their errors reported.
  Result<QueryResult> query(std::string_view sql);
  // Runs one statement, or several separated by ";" with multi-statements on, reading every
  // result. The first statement that fails ends the call with its error.
  Status execute(std::string_view sql);
  // As execute, and `after_mark` tells how far the call got past a result set whose one column
  // is named `mark`: -1 when no such set was read before the end or the failure, else the
  // number of results read after it. A caller that puts "SELECT 0 AS mark" between its
  // statements learns on which side of it a failure lies, and which statement after it failed.
  Status execute(std::string_view sql, std::string_view mark, int& after_mark);
  // Asks the server whether the session is alive.
  Status ping();
  // Whether the link has anything to read while no statement is awaited, or has ended; asks
  // nothing. The server speaks first only to end the session (a KILL, a shutdown), so false
  // means it has not ended it as far as this side can see; a link cut on the way shows nothing.
  bool server_spoke_unasked() const;
  // Rows that the last statement run by execute changed, inserted or deleted (for "create
  // database", 1 when it created one).
  std::uint64_t affected_rows() const { return affected_rows_; }
  // text as an SQL string literal, quotes included, escaped for this session's character set
  // and SQL mode (for a closed connection: for the defaults).
  std::string quote_text(std::string_view text) const;
  // Every statement of query and execute and its outcome go to observer from now on; nullptr
  // stops that. The observer must outlive the connection or be removed first.
  void set_observer(StatementObserver* observer) { observer_ = observer; }
  // Called on the calling thread about once a second while a statement is awaited, with the
  // time waited so far, from the next connect on; an empty handler waits without calls.
  using WaitHandler = std::function<void(std::chrono::seconds waited)>;
  void set_wait_handler(WaitHandler handler) { wait_handler_ = std::move(handler); }
  // The server's number of this session (as the process list shows it); 0 when closed.
  unsigned long session_id() const;

 private:
  struct Closer {
    void operator()(st_mysql* handle) const;
  };
  Failure last_failure() const;
  // Brings the session back to how connect left it, for a SessionReuse; false when it could not.
  bool reset_session();
  Status drain_results(std::string_view mark = {}, int* after_mark = nullptr);
  Result<QueryResult> run_query(std::string_view sql);
  Status run_execute(std::string_view sql, std::string_view mark, int* after_mark);
  // mysql_real_query, calling the wait handler while the server has not answered.
  int send(std::string_view sql);

  std::unique_ptr<st_mysql, Closer> handle_;
  ConnectionSettings settings_;
  std::uint64_t affected_rows_ = 0;
  StatementObserver* observer_ = nullptr;
  WaitHandler wait_handler_;
  bool nonblocking_ = false;  // the session was opened for send() to wait a second at a time
};

}  // namespace lumetra
