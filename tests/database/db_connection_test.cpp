// Tests of the thin layer over the client library against the fixture's MariaDB server.
#include "database/db_connection.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "support/mariadb_server.h"
#include "support/silent_server.h"

namespace lumetra {
namespace {

using testing::root_settings;
using testing::TestDatabases;

std::string session_id(DbConnection& connection) {
  Result<QueryResult> id = connection.query("select connection_id()");
  return id.ok() ? id.value().rows.at(0).at(0) : std::string();
}

// Checks the session right after connect: READ-COMMITTED isolation, the client character set taken
// from the settings, autocommit on, and the settings' database as the default.
TEST(DbConnection, SessionReadsCommittedAutocommitsAndSpeaksUtf8) {
  TestDatabases databases;
  const std::string db = databases.name("db");
  ConnectionSettings settings = root_settings(db);
  settings.character_set = "utf8mb4";
  DbConnection connection;
  ASSERT_TRUE(connection.connect(settings).ok());

  Result<QueryResult> session =
      connection.query("select @@tx_isolation, @@character_set_client, @@autocommit, database()");
  ASSERT_TRUE(session.ok()) << session.failure().message;
  EXPECT_EQ(session.value().rows.at(0),
            (std::vector<std::string>{"READ-COMMITTED", "utf8mb4", "1", db}));

  // The accented letters take two bytes each and the emoji takes four; the three-byte utf8 of
  // MariaDB cannot store four-byte characters, so getting the text back unchanged shows that
  // utf8mb4 is used on the connection, the table and the column.
  const std::string text = "ação \xF0\x9F\x98\x80";  // a four-byte character too
  ASSERT_TRUE(connection
                  .execute("create table t (a varchar(20)) character set utf8mb4; "
                           "insert into t values ('" +
                           text + "')")
                  .ok());
  Result<QueryResult> back = connection.query("select a from t");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().rows.at(0).at(0), text);
}

TEST(DbConnection, MultiStatementsRunTogetherUntilTheFirstFailure) {
  TestDatabases databases;
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings(databases.name("db"))).ok());

  // The select in the middle returns a result set inside the batch; the last insert only runs if
  // execute reads past that set, which the count of 4 checks.
  ASSERT_TRUE(connection
                  .execute("create table t (a int); insert into t values (1), (2); "
                           "select * from t; insert into t values (3)")
                  .ok());
  const Status failed = connection.execute(
      "insert into t values (4); insert into missing values (1); insert into t values (5)");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.failure().message.find("missing"), std::string::npos)
      << failed.failure().message;
  // A statement the server refuses leaves the session usable; the query that follows uses the same
  // connection.
  EXPECT_FALSE(is_connection_lost(failed.failure()));

  Result<QueryResult> count = connection.query("select count(*) as Total from t");
  ASSERT_TRUE(count.ok()) << count.failure().message;
  EXPECT_EQ(count.value().rows.at(0).at(0), "4");
}

TEST(DbConnection, QueryNamesColumnsAndReadsNullAsEmpty) {
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings()).ok());
  // column_index matches names without regard to letter case and gives -1 for an unknown name; a
  // NULL is read as an empty string and is told apart from an empty value only by the nulls grid.
  Result<QueryResult> result = connection.query("select 'x' as Codigo, null as versao");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().column_index("codigo"), 0);
  EXPECT_EQ(result.value().column_index("VERSAO"), 1);
  EXPECT_EQ(result.value().column_index("other"), -1);
  EXPECT_EQ(result.value().rows, (std::vector<std::vector<std::string>>{{"x", ""}}));
  EXPECT_EQ(result.value().nulls, (std::vector<std::vector<bool>>{{false, true}}));
}

TEST(DbConnection, QuotedTextsReachTheServerAsTheyAreInEitherSqlMode) {
  TestDatabases databases;
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings(databases.name("db"))).ok());
  ASSERT_TRUE(connection.execute("create table t (a varchar(40)) character set utf8mb4").ok());
  // Holds a single quote, a backslash, double quotes, accented letters and an embedded NUL; sizeof
  // minus one drops only the array's closing NUL, and the length constructor keeps the inner one.
  constexpr char kText[] = "it's \\ \"ação\" \0 end";  // a NUL too
  const std::string text(kText, sizeof kText - 1);
  // Under the empty mode a backslash escapes the next character; under NO_BACKSLASH_ESCAPES it is
  // literal. quote_text must produce a literal that the server reads the same way in both modes.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(connection.execute(std::string("set session sql_mode = '") + mode + "'").ok());
    ASSERT_TRUE(connection
                    .execute("delete from t; insert into t values (" + connection.quote_text(text) +
                             "), (" + connection.quote_text(text) + ")")
                    .ok());
    // affected_rows reports the last statement of the batch. In the first pass the delete removes
    // 0 rows and the insert adds 2, and the result is 2, so it is the insert's count and not a
    // sum.
    EXPECT_EQ(connection.affected_rows(), 2u);
    Result<QueryResult> back = connection.query("select a from t");
    ASSERT_TRUE(back.ok()) << back.failure().message;
    EXPECT_EQ(back.value().rows, (std::vector<std::vector<std::string>>{{text}, {text}}));
  }
  // An update that matches no row still succeeds and reports 0 affected rows.
  ASSERT_TRUE(connection.execute("update t set a = 'x' where a = 'none'").ok());
  EXPECT_EQ(connection.affected_rows(), 0u);
}

TEST(DbConnection, FailuresCarryTheLibraryText) {
  DbConnection connection;
  ConnectionSettings settings = root_settings();
  settings.password = "wrong";
  const Status refused = connection.connect(settings);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.failure().message.find("Access denied for user 'root'"), std::string::npos)
      << refused.failure().message;
  EXPECT_FALSE(connection.connected());

  settings = root_settings("no_such_database_here");
  const Status unknown = connection.connect(settings);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.failure().message, "Unknown database 'no_such_database_here'");

  ASSERT_TRUE(connection.connect(root_settings()).ok());
  const Status syntax = connection.execute("selec 1");
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.failure().message.find("You have an error in your SQL syntax"),
            std::string::npos);
}

TEST(DbConnection, KilledSessionIsALostConnection) {
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings()).ok());
  ASSERT_TRUE(connection.ping().ok());
  EXPECT_FALSE(connection.server_spoke_unasked());
  testing::RootConnection root;
  root.run("kill " + session_id(connection));
  // The server ends the link as it ends the session: this side sees it before any call.
  EXPECT_TRUE(connection.server_spoke_unasked());

  const Status after = connection.execute("select 1");
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(is_connection_lost(after.failure())) << after.failure().code;
  EXPECT_FALSE(connection.ping().ok());  // and it does not come back by itself
}

// This process's TCP socket bound to that local port; no value when there is none.
std::optional<int> socket_on_local_port(int port) {
  // Walks this process's descriptors on Linux. The "." and ".." entries parse as 0 and are skipped
  // by fd > 2, together with the standard streams. getsockname fails on descriptors that are not
  // sockets. If several sockets match, the last one found is returned.
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  std::optional<int> found;
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (fd > 2 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      found = fd;
  }
  closedir(folder);
  return found;
}

// Returns -1 when getsockopt fails; the EXPECT records that failure in the test.
int socket_option(int fd, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, option, &value, &size), 0);
  return value;
}

TEST(DbConnection, ASilentlyDeadLinkIsFoundInAboutTwoMinutes) {
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings()).ok());
  // The session's socket, found by the port the server sees it come from ("host:port").
  Result<QueryResult> host = connection.query(
      "select host from information_schema.processlist where id = connection_id()");
  ASSERT_TRUE(host.ok()) << host.failure().message;
  const std::string seen = host.value().rows.at(0).at(0);
  // The processlist host is the client's "address:port". Taking the text after the last colon also
  // works when the address part contains colons.
  const std::optional<int> fd = socket_on_local_port(std::stoi(seen.substr(seen.rfind(':') + 1)));
  ASSERT_TRUE(fd) << seen;

  EXPECT_EQ(socket_option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = socket_option(*fd, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = socket_option(*fd, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = socket_option(*fd, IPPROTO_TCP, TCP_KEEPCNT);
  SCOPED_TRACE(std::to_string(idle) + " s, then " + std::to_string(probes) + " x " +
               std::to_string(interval) + " s");
  EXPECT_GT(probes, 0);
  // For example, 60 s of idle time followed by 6 probes of 10 s each totals 120 s, which is within
  // the limit.
  EXPECT_LE(idle + interval * probes, 150);  // not the system's two hours and more
}

TEST(DbConnection, AServerThatNeverAnswersFailsTheConnectInTime) {
  testing::SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  ConnectionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = silent.port();
  settings.user = "root";
  // The silent server never sends the greeting, so only connect_timeout bounds the wait; the 30 s
  // wait further down is a margin around that one second.
  settings.connect_timeout = std::chrono::seconds(1);
  // On a thread of its own, so that a connect that hangs fails the test instead of hanging it;
  // closing the socket at the end then lets it return.
  auto done = std::make_shared<std::promise<Status>>();
  std::future<Status> outcome = done->get_future();
  std::thread worker([settings, done] {
    DbConnection connection;
    done->set_value(connection.connect(settings));
  });
  // A thread that ended is joined: its TLS library state is freed before the program ends, and
  // the leak checker sees nothing of it.
  const bool answered = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (answered) {
    worker.join();
  } else {
    worker.detach();
  }
  ASSERT_TRUE(answered) << "the connect still waits for the server's greeting";
  const Status status = outcome.get();
  ASSERT_FALSE(status.ok());
  // A connect that times out is classed as a lost connection, not as a refusal.
  EXPECT_TRUE(is_connection_lost(status.failure())) << status.failure().message;
}

TEST(DbConnection, QuotesIdentifiers) {
  EXPECT_EQ(quote_identifier("shop"), "`shop`");
  // The identifier is wrapped in backticks and each inner backtick is doubled; the space stays as
  // it is.
  EXPECT_EQ(quote_identifier("a`b c"), "`a``b c`");
}

}  // namespace
}  // namespace lumetra
