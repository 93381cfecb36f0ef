// Tests of running a script statement by statement with its two events.
#include "database/script_processor.h"

#include <gtest/gtest.h>

#include <set>

#include "support/call_counter.h"
#include "support/mariadb_server.h"

namespace lumetra {
namespace {

using testing::root_settings;
using testing::TestDatabases;

// Each test gets its own database holding table t. Declaration order matters: processor_ keeps a
// reference to connection_, so it must be built after connection_ and destroyed before it.
class ScriptProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(connection_.connect(root_settings(databases_.name("db"))).ok());
    ASSERT_TRUE(connection_.execute("create table t (a int)").ok());
  }
  std::vector<std::vector<std::string>> values() {
    // Reads through the root connection, not connection_, so the rows can still be read after
    // connection_ was killed, and the read adds nothing to a call counter.
    return databases_.root().rows(
        "select a from " + quote_identifier(connection_.settings().database) + ".t order by a");
  }

  TestDatabases databases_;
  DbConnection connection_;
  ScriptProcessor processor_{connection_};
};

TEST_F(ScriptProcessorTest, SkippedFailureLetsTheNextStatementsRun) {
  std::vector<int> before;
  std::vector<std::pair<int, std::string>> errors;
  processor_.before_execute = [&](ScriptProcessor&, int index) { before.push_back(index); };
  processor_.on_error = [&](ScriptProcessor& p, int index, const std::string& error,
                            ScriptProcessor::ErrorAction& action) {
    errors.emplace_back(index, p.statement(index) + " | " + error);
    action = ScriptProcessor::ErrorAction::kSkip;
  };
  // Splitting on '^' gives three statements; the third holds two SQL statements separated by ';'
  // and still counts as one. before_execute is called for the failing statement too.
  processor_.set_script(
      "insert into t values (1)^insert into missing values (2)^"
      "insert into t values (3); insert into t values (4)");
  ASSERT_EQ(processor_.statement_count(), 3);
  processor_.Execute();

  EXPECT_EQ(before, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 1);
  EXPECT_NE(errors[0].second.find("insert into missing values (2) | Table '"), std::string::npos)
      << errors[0].second;
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"1"}, {"3"}, {"4"}}));
  // Indices outside 0 through statement_count() - 1 give an empty string.
  EXPECT_EQ(processor_.statement(3), "");
  EXPECT_EQ(processor_.statement(-1), "");
}

TEST_F(ScriptProcessorTest, FailureNotSkippedStopsTheScript) {
  processor_.set_script(
      "insert into t values (1)^insert into missing values (2)^insert into t values (3)");
  // With no on_error handler set, the failure is thrown as Error and statement 2 never runs, so
  // only row 1 exists.
  EXPECT_THROW(processor_.Execute(), Error);
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(ScriptProcessorTest, LostConnectionEndsTheScriptWithoutAnErrorEvent) {
  const std::string id = connection_.query("select connection_id()").value().rows[0][0];
  int error_events = 0;
  processor_.on_error = [&](ScriptProcessor&, int, const std::string&,
                            ScriptProcessor::ErrorAction& action) {
    ++error_events;
    action = ScriptProcessor::ErrorAction::kSkip;
  };
  processor_.before_execute = [&](ScriptProcessor&, int index) {
    // The session is killed just before statement 1 is sent, so that statement meets a dead
    // connection. ConnectionLost is thrown even though on_error would have chosen to skip.
    if (index == 1) databases_.root().run("kill " + id);
  };
  processor_.set_script(
      "insert into t values (1)^insert into t values (2)^insert into t values (3)");
  EXPECT_THROW(processor_.Execute(), ConnectionLost);
  EXPECT_EQ(error_events, 0);
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"1"}}));
}

// Records each statement's index in the table j beside t; with `broken`, in a table that is not
// there.
class TableJournal : public StatementJournal {
 public:
  bool recorded(int index, std::string_view) const override { return done.count(index) > 0; }
  std::string record(const DbConnection&, int index, std::string_view) const override {
    return std::string("insert into ") + (broken ? "missing" : "j") + " values (" +
           std::to_string(index) + ")";
  }
  std::string claim(const DbConnection& connection, int index,
                    std::string_view sql) const override {
    return unclaimed ? std::string() : record(connection, index, sql);
  }
  void record_failed(const Failure& failure) override { failures.push_back(failure.message); }
  std::string intent(DbConnection&, int, std::string_view) override { return std::string(); }

  std::set<int> done;
  bool broken = false;
  bool unclaimed = false;  // every statement recorded after it
  std::vector<std::string> failures;
};

class JournaledScriptTest : public ScriptProcessorTest {
 protected:
  void SetUp() override {
    ScriptProcessorTest::SetUp();
    // The derived class's members, including calls_, are destroyed before connection_. That is why
    // TearDown detaches the observer, so connection_ is not left pointing at a destroyed counter.
    ASSERT_TRUE(connection_.execute("create table j (i int primary key)").ok());
    processor_.set_journal(&journal_);
    processor_.on_error = [this](ScriptProcessor&, int index, const std::string&,
                                 ScriptProcessor::ErrorAction& action) {
      refused_.push_back(index);
      action = ScriptProcessor::ErrorAction::kSkip;
    };
    connection_.set_observer(&calls_);
  }
  void TearDown() override { connection_.set_observer(nullptr); }
  std::vector<std::vector<std::string>> records() {
    return databases_.root().rows(
        "select i from " + quote_identifier(connection_.settings().database) + ".j order by i");
  }
  // Whether the session was left inside a transaction.
  std::string in_transaction() {
    // Detaches the observer first so that this query is not added to calls_.
    connection_.set_observer(nullptr);
    return connection_.query("select @@in_transaction").value().rows[0][0];
  }

  using Rows = std::vector<std::vector<std::string>>;
  TableJournal journal_;
  testing::CallCounter calls_;
  std::vector<int> refused_;
};

TEST_F(JournaledScriptTest, StatementAndItsRecordTakeOneCallWhateverTheStatementEndsWith) {
  processor_.set_script(
      "insert into t values (1)^insert into t values (2);^insert into t values (3) -- three\n^"
      "insert into t values (4); insert into t values (5) # and five\n^"
      "insert into t values (6) /* six */");
  processor_.Execute();

  // Each of the five statements goes out in one call together with its record, whatever comment or
  // ';' it ends with, so there are 5 calls and 5 records but 6 rows, because statement 3 holds two
  // inserts.
  EXPECT_EQ(calls_.calls, 5);
  EXPECT_TRUE(refused_.empty());
  EXPECT_EQ(values(), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}));
  EXPECT_EQ(records(), (Rows{{"0"}, {"1"}, {"2"}, {"3"}, {"4"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, RefusedStatementKeepsWhatItDidAndIsRecordedInASecondCall) {
  processor_.set_script(
      "insert into t values (1); insert into missing values (2)^insert into t values (3)");
  processor_.Execute();

  EXPECT_EQ(refused_, std::vector<int>{0});
  // Trace: statement 0 with its record is refused in call 1; its record is written alone in call
  // 2; statement 1 with its record is call 3. Row 1 stays because the refusal does not undo the
  // part that succeeded.
  EXPECT_EQ(calls_.calls, 3);
  EXPECT_EQ(values(), (Rows{{"1"}, {"3"}}));
  EXPECT_EQ(records(), (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, RecordThatFailsLeavesTheStatementDoneAndNotRefused) {
  journal_.broken = true;
  processor_.set_script("insert into t values (1)^insert into t values (2)");
  processor_.Execute();

  EXPECT_TRUE(refused_.empty());
  // Both records fail on the missing table and reach record_failed, yet both statements count as
  // done and none is refused.
  EXPECT_EQ(journal_.failures.size(), 2u);
  EXPECT_EQ(values(), (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, DdlHasItsRecordInItsCallSetTermBlocksAndOpenTextGoAlone) {
  processor_.set_script(
      "create table u (a int)^"
      "SET TERM !! ^\ninsert into t values (7) !!\nSET TERM ^ !!\n"
      "insert into t values (8) /*!99999 ; */^"
      "insert into t values ('nine");
  processor_.Execute();

  // One call for the DDL and its record; two for each of the others, the record after it.
  EXPECT_EQ(calls_.calls, 7);
  EXPECT_EQ(refused_, std::vector<int>{3});
  EXPECT_EQ(values(), (Rows{{"7"}, {"8"}}));
  EXPECT_EQ(records(), (Rows{{"0"}, {"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, StatementRecordedSinceByAnotherRunIsNotRunAgain) {
  // The record of a run killed while its call went on in the server, committed after this run
  // read the journal.
  databases_.root().run("insert into " + quote_identifier(connection_.settings().database) +
                        ".j values (0)");
  processor_.set_script("insert into t values (1)^insert into t values (2)");
  processor_.Execute();

  EXPECT_TRUE(refused_.empty());
  EXPECT_TRUE(journal_.failures.empty());
  EXPECT_EQ(values(), Rows{{"2"}});
  EXPECT_EQ(records(), (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, StatementsRecordedAfterThemKeepWorking) {
  journal_.unclaimed = true;
  processor_.set_script(
      "insert into t values (1)^insert into t values (2); insert into missing values (2)");
  processor_.Execute();

  EXPECT_EQ(refused_, std::vector<int>{1});
  // The record follows the statement in its call; after a refusal, in a second one.
  EXPECT_EQ(calls_.calls, 3);
  EXPECT_EQ(values(), (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(records(), (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(in_transaction(), "0");
}

TEST_F(JournaledScriptTest, RecordedStatementsAreLeftOut) {
  // recorded() is true for index 0, so statement 0 is neither run nor recorded again; only record
  // 1 is written.
  journal_.done = {0};
  processor_.set_script("insert into t values (1)^insert into t values (2)");
  processor_.Execute();

  EXPECT_EQ(values(), Rows{{"2"}});
  EXPECT_EQ(records(), Rows{{"1"}});
}

}  // namespace
}  // namespace lumetra
