// Tests of keeping the server's sessions for the next connection, against the fixture's server.
#include "database/session_reuse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/mariadb_server.h"

namespace lumetra {
namespace {

using testing::root_settings;
using testing::TestDatabases;

// Returns the first column of the first row as text; a failed query yields its message in
// parentheses instead, so a broken statement shows up as a mismatched value in the EXPECT rather
// than stopping the test.
std::string one_value(DbConnection& connection, const std::string& sql) {
  Result<QueryResult> rows = connection.query(sql);
  return rows.ok() ? rows.value().rows.at(0).at(0) : "(" + rows.failure().message + ")";
}

// A test database, and a connection of its own that looks at what the others do.
class SessionReuseTest : public ::testing::Test {
 protected:
  // Runs before each test: the observer is a separate root session on the test database, through
  // which the tests read locks, rows and the process list from outside the session under test.
  void SetUp() override { ASSERT_TRUE(observer_.connect(root_settings(db_)).ok()); }

  // Declared before db_, which is initialized from it; members are built in declaration order, so
  // moving this below db_ would call name on an unbuilt object.
  TestDatabases databases_;
  const std::string db_ = databases_.name("db");
  DbConnection observer_;
};

TEST_F(SessionReuseTest, AClosedSessionIsTakenAgainAsANewOneWouldStart) {
  const std::string other = databases_.name("outro");
  ASSERT_TRUE(observer_.execute("create table t (a int) engine=InnoDB").ok());

  // Sessions are kept only while a SessionReuse object lives, so it must outlive both the
  // disconnect and the reconnect below.
  SessionReuse reuse;
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  // The server's connection id is the only sign that the later connect took this same session
  // back.
  const std::string session = one_value(connection, "select connection_id()");
  // One batch leaves each kind of session state behind: a changed server variable, a user
  // variable, an isolation level, a temporary table, a named lock, an uncommitted insert in an
  // open transaction and a different current database.
  ASSERT_TRUE(connection
                  .execute("set foreign_key_checks = 0; set @lembrado = 1; "
                           "set session transaction isolation level serializable; "
                           "create temporary table temporaria (a int); "
                           "do get_lock('" +
                           db_ +
                           "_trava', 0); "
                           "start transaction; insert into t values (1); use " +
                           quote_identifier(other))
                  .ok());
  connection.disconnect();

  // What the session held is let go when it is given back, not when it is taken again.
  EXPECT_EQ(one_value(observer_, "select is_used_lock('" + db_ + "_trava') is null"), "1");
  // The observer sees no row from the insert, which was never committed.
  EXPECT_EQ(one_value(observer_, "select count(*) from t"), "0");

  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  EXPECT_EQ(one_value(connection, "select connection_id()"), session);
  // One query reads all four settings at once; the final "1" means the user variable is no longer
  // set, and the isolation is no longer the serializable one set before.
  EXPECT_EQ(one_value(connection,
                      "select concat_ws(' ', database(), @@tx_isolation, "
                      "@@foreign_key_checks, @lembrado is null)"),
            db_ + " READ-COMMITTED ON 1");
  EXPECT_FALSE(connection.execute("select * from temporaria").ok());
}

TEST_F(SessionReuseTest, OnlyEqualSettingsTakeAKeptSessionAndNoneIsKeptWithoutAReuse) {
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  // Without a SessionReuse object alive, disconnect ends the session, so the reconnect is given a
  // different id.
  std::string session = one_value(connection, "select connection_id()");
  connection.disconnect();
  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  EXPECT_NE(one_value(connection, "select connection_id()"), session);

  SessionReuse reuse;
  session = one_value(connection, "select connection_id()");
  connection.disconnect();
  // Settings that differ only in character set must not be given the kept session.
  ConnectionSettings other = root_settings(db_);
  other.character_set = "latin1";
  DbConnection second;
  ASSERT_TRUE(second.connect(other).ok());
  EXPECT_NE(one_value(second, "select connection_id()"), session);
  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  // The mismatching connect neither took nor dropped the kept session, so equal settings still
  // receive it.
  EXPECT_EQ(one_value(connection, "select connection_id()"), session);
}

TEST_F(SessionReuseTest, ASessionLostInTheMiddleOfAStatementIsNotKept) {
  SessionReuse reuse;
  DbConnection connection;
  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  const std::string session = one_value(connection, "select connection_id()");
  // Polls for up to about ten seconds (1000 tries, 10 ms apart) until the session is running the
  // sleep, then kills it, so the kill lands after the first statement has answered and before the
  // last one runs.
  std::thread killer([&] {
    const std::string sleeping =
        "select count(*) from information_schema.processlist where id = " + session +
        " and info like 'do sleep%'";
    for (int tries = 0; tries < 1000 && one_value(observer_, sleeping) == "0"; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)observer_.execute("kill " + session);
  });
  // Ended before its last statements, the call leaves answers that will never come.
  const Status done = connection.execute("do 1; do sleep(30); do 2");
  // Joined before any ASSERT: an ASSERT returns from the test, and a std::thread destroyed while
  // still joinable ends the program.
  killer.join();
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(is_connection_lost(done.failure())) << done.failure().message;
  connection.disconnect();

  ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
  // A session left with answers pending is not kept, so the reconnect is given a fresh id.
  EXPECT_NE(one_value(connection, "select connection_id()"), session);
}

TEST_F(SessionReuseTest, KeptSessionsEndWithTheReuse) {
  std::string session;
  {
    // Locals are destroyed in reverse order, so at the end of the block connection goes first and
    // reuse last.
    SessionReuse reuse;
    DbConnection connection;
    ASSERT_TRUE(connection.connect(root_settings(db_)).ok());
    session = one_value(connection, "select connection_id()");
  }
  // The server ends a session's thread a moment after the client has said goodbye.
  const std::string open =
      "select count(*) from information_schema.processlist where id = " + session;
  // Polls for up to about ten seconds until the id is gone from the process list.
  for (int tries = 0; tries < 1000 && one_value(observer_, open) != "0"; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(one_value(observer_, open), "0");
}

}  // namespace
}  // namespace lumetra
