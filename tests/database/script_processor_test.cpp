// Tests of running a script statement by statement with its two events.
#include "database/script_processor.h"

#include <gtest/gtest.h>

#include "support/mariadb_server.h"

namespace lumetra {
namespace {

using testing::root_settings;
using testing::TestDatabases;

class ScriptProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(connection_.connect(root_settings(databases_.name("db"))).ok());
    ASSERT_TRUE(connection_.execute("create table t (a int)").ok());
  }
  std::vector<std::vector<std::string>> values() {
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
  EXPECT_EQ(processor_.statement(3), "");
  EXPECT_EQ(processor_.statement(-1), "");
}

TEST_F(ScriptProcessorTest, FailureNotSkippedStopsTheScript) {
  processor_.set_script(
      "insert into t values (1)^insert into missing values (2)^insert into t values (3)");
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
    if (index == 1) databases_.root().run("kill " + id);
  };
  processor_.set_script(
      "insert into t values (1)^insert into t values (2)^insert into t values (3)");
  EXPECT_THROW(processor_.Execute(), ConnectionLost);
  EXPECT_EQ(error_events, 0);
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"1"}}));
}

}  // namespace
}  // namespace lumetra
