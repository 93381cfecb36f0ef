// Tests of running the update server's scripts and command arrays against the fixture's
// MariaDB server: failures shown, logged, counted and skipped; progress; lost connections.
#include "dbupdate/script_runner.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "common/text.h"
#include "dbupdate/update_journal.h"
#include "support/call_counter.h"
#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

using testing::kProfile;
using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Runs ScriptRunner against the fixture's live data and control databases in two ways:
// ExecuteScript splits a text script at '^', and ExecuteScriptJson takes an array of objects whose
// "comando" holds such a script. The fixture wires a RecordingReporter, a Progress reporting to
// it, ServerConnections and the runner. The reporter collects the lines shown, the partial bar
// values and an event hook that tests use to kill sessions. Each test then checks the return
// value, the reporter's and update log's lines, the runner's error count and context, the rows
// left in the tables, and that the data connection was let go. kFailed prefixes each refused
// statement's line, which ends with a label saying where the statement came from.
constexpr const char* kFailed = "Erro em comando do banco; atualização continuará. ";

// A parse error is recorded as a non-fatal failure that names the JSON, but the document is still
// returned, so a test with bad JSON goes on and fails on its later checks.
rapidjson::Document parse(const char* json) {
  rapidjson::Document document;
  document.Parse(json);
  EXPECT_FALSE(document.HasParseError()) << json;
  return document;
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  // Both database names are read before use_profile, which needs them; table t is created through
  // the root connection in the data database, so every test starts with it empty.
  void SetUp() override {
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    use_profile();
    databases_.root().run("create table " + table("t") + " (a int)");
  }
  // The old profile is destroyed before the new one is built on the same folder, so the two never
  // exist together; extra_lines reach the profile as given, as "Porta=1\n" does in the first test.
  void use_profile(const std::string& extra_lines = std::string()) {
    profile_.reset();
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data_, control_,
                                                      extra_lines);
  }
  // Only the database part is quoted, so name must be a plain table name; an empty database means
  // data_, so table("t") gives the quoted data database name followed by ".t".
  std::string table(const std::string& name, const std::string& database = std::string()) {
    return quote_identifier(database.empty() ? data_ : database) + "." + name;
  }
  // Reads go through the root connection, not the runner's, so they show what the runner's work
  // left committed.
  Rows rows(const std::string& sql) { return databases_.root().rows(sql); }
  Lines logged() { return update_log_.lines(); }
  // Kills the sessions on the data database the n-th time the front end processes events.
  void kill_sessions_at_event(int n) {
    // The hook runs each time the reporter processes events, and events_processed counts those
    // calls, so only the n-th call goes on to the kill loop.
    reporter_.hook = [this, n] {
      if (reporter_.events_processed != n) return;
      // Every session whose current database is data_ is killed, and that takes in the runner's
      // own connection.
      for (const auto& row :
           rows("select id from information_schema.processlist where db = '" + data_ + "'"))
        databases_.root().run("kill " + row[0]);
    };
  }

  // Members are built in declaration order: the folder before the log kept in it, the reporter
  // before the Progress that reports to it, and progress_ before connections_ and runner_, which
  // hold it.
  testing::TempFolder folder_;
  testing::ScopedUpdateLog update_log_{folder_.path()};
  testing::RecordingReporter reporter_;
  Progress progress_{reporter_};
  testing::TestDatabases databases_;
  std::string data_;
  std::string control_;
  // Held by pointer because the profile can only be built in SetUp, once data_ and control_ are
  // known, and because use_profile rebuilds it.
  std::unique_ptr<testing::TestProfile> profile_;
  ServerConnections connections_{progress_};
  ScriptRunner runner_{connections_, progress_};
};

TEST_F(ScriptRunnerTest, BlankScriptOrEmptyArrayNeedsNoConnection) {
  // Port 1 makes every connection attempt fail, so true results with no line shown prove that a
  // blank script (spaces, CR, LF and tab only) and an empty array never try to connect.
  use_profile("Porta=1\n");
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, " \r\n\t", stDados, true));
  EXPECT_TRUE(runner_.ExecuteScriptJson(kProfile, parse("[]"), stDados, false));
  EXPECT_TRUE(reporter_.lines.empty());

  // Non-empty input does try to connect and fails; the error line names the server picked by the
  // target, data for stDados and control for stControle.
  EXPECT_FALSE(runner_.ExecuteScript(kProfile, "select 1", stDados, true));
  EXPECT_FALSE(runner_.ExecuteScriptJson(kProfile, parse(R"json([{"comando": "select 1"}])json"),
                                         stControle, false));
  ASSERT_EQ(reporter_.lines.size(), 2u);
  EXPECT_EQ(reporter_.lines[0].rfind("Erro ao conectar ao servidor de dados: ", 0), 0u);
  EXPECT_EQ(reporter_.lines[1].rfind("Erro ao conectar ao servidor de controle: ", 0), 0u);
}

TEST_F(ScriptRunnerTest, FailingStatementIsShownLoggedCountedAndSkipped) {
  // The missing table fails only the second statement. One line is shown, the log gets that line
  // plus a detail line with label, server message and SQL, the count goes to one, and statements 1
  // and 3 still run.
  EXPECT_TRUE(runner_.ExecuteScript(
      kProfile, "insert into t values (1)^insert into missing values (2)^insert into t values (3)",
      stDados, false));
  EXPECT_EQ(reporter_.lines, (Lines{std::string(kFailed) + "script avulso"}));
  EXPECT_EQ(logged(), (Lines{std::string(kFailed) + "script avulso",
                             "script avulso - Table '" + data_ +
                                 ".missing' doesn't exist - SQL: insert into missing values (2)"}));
  EXPECT_EQ(runner_.FSQLCommandErrorCount, 1);
  // The context is cleared and the data connection released once the script ends.
  EXPECT_EQ(runner_.FSQLCommandContext, "");
  EXPECT_EQ(rows("select a from " + table("t") + " order by a"), (Rows{{"1"}, {"3"}}));
  EXPECT_EQ(connections_.ZCDados, nullptr);
}

TEST_F(ScriptRunnerTest, UnterminatedStringOrCommentIsOneFailingStatement) {
  // An unterminated quote or block comment hides the '^' after it, so everything from the second
  // statement on becomes one statement the server refuses: one failure line, and only row 1 is
  // inserted.
  for (const char* rest : {"insert into t values ('abc^insert into t values (3)",
                           "insert into t values (2) /* no end^insert into t values (3)"}) {
    SCOPED_TRACE(rest);
    // Lines and rows are cleared so that each variant is checked on its own.
    reporter_.lines.clear();
    databases_.root().run("delete from " + table("t"));
    EXPECT_TRUE(runner_.ExecuteScript(kProfile, std::string("insert into t values (1)^") + rest,
                                      stDados, false));
    EXPECT_EQ(reporter_.lines, (Lines{std::string(kFailed) + "script avulso"}));
    EXPECT_EQ(rows("select a from " + table("t")), (Rows{{"1"}}));
  }
}

TEST_F(ScriptRunnerTest, LoggedStatementIsCutAtFiveHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "çx";  // two-byte characters must not be split
  const std::string statement = "insert into missing values ('" + long_text + "')";
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, statement, stDados, false));
  const Lines log = logged();
  ASSERT_EQ(log.size(), 2u);
  // The 29-character prefix leaves 471 characters. 235 pairs of "çx" are 470 characters in 705
  // bytes, and one more two-byte "ç" makes 707 bytes, so the 500-character cut falls right after a
  // whole "ç".
  const std::string expected_sql =
      "insert into missing values ('" + long_text.substr(0, (500 - 29) / 2 * 3 + 2);
  ASSERT_EQ(decode_utf8(expected_sql).size(), 500u);
  // Eight is the length of " - SQL: ", so only the SQL part of the detail line is compared.
  EXPECT_EQ(log[1].substr(log[1].find(" - SQL: ") + 8), expected_sql);
}

TEST_F(ScriptRunnerTest, DatabasePlaceholderTakesTheTargetDatabasesName) {
  databases_.root().run("create table " + table("names", control_) +
                        " (a varchar(100), b varchar(100))");
  // Any spelling of the placeholder becomes the target database's name, here the control database
  // for stControle. This holds in every statement of a script that contains the lower-case
  // spelling, the second statement included.
  EXPECT_TRUE(runner_.ExecuteScript(kProfile,
                                    "insert into names values ('%database%', '%DataBase%')^"
                                    "insert into names values ('%DATABASE%', '')",
                                    stControle, false));
  // Without the lower-case spelling the text stays as written.
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, "insert into names values ('%DATABASE%', 'x')",
                                    stControle, false));
  EXPECT_EQ(rows("select a, b from " + table("names", control_)),
            (Rows{{control_, control_}, {control_, ""}, {"%DATABASE%", "x"}}));
  EXPECT_TRUE(reporter_.lines.empty());
}

TEST_F(ScriptRunnerTest, TextReachesTheServerWholeFourByteCharactersIncluded) {
  // The column is utf8mb4 so the server can hold the four-byte character; reading back the same
  // bytes shows none was dropped or replaced on the way.
  databases_.root().run("create table " + table("textos") +
                        " (a varchar(20)) character set utf8mb4");
  const std::string text = "ação \xF0\x9F\x98\x80";  // U+1F600 takes four bytes in UTF-8
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, "insert into textos values ('" + text + "')", stDados,
                                    false));
  EXPECT_TRUE(reporter_.lines.empty()) << ::testing::PrintToString(reporter_.lines);
  EXPECT_EQ(rows("select a from " + table("textos")), (Rows{{text}}));
}

TEST_F(ScriptRunnerTest, PartialBarFollowsTheStatementsWhenAsked) {
  const std::string script = "insert into t values (1)^insert into t values (2)^select 3";
  // With true, each statement moves the partial bar; the false call below records no bar value at
  // all.
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, script, stDados, true));
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{0, 50, 100, 0}));
  // The flag stays set on the runner after the call; the Base64 test relies on this to set it with
  // an empty script.
  EXPECT_TRUE(runner_.FPercentLocal);

  reporter_.partial_bar.clear();
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, script, stDados, false));
  EXPECT_TRUE(reporter_.partial_bar.empty());
}

TEST_F(ScriptRunnerTest, KilledConnectionEndsTheScriptWithFalse) {
  // Events: before statement 1, before statement 2 (the kill), ...
  kill_sessions_at_event(2);
  // The kill falls after statement 1 has committed, so row 1 stays, statement 2 meets a lost
  // connection and statement 3 never runs.
  EXPECT_FALSE(runner_.ExecuteScript(
      kProfile, "insert into t values (1)^insert into t values (2)^insert into t values (3)",
      stDados, false));
  ASSERT_EQ(reporter_.lines.size(), 3u);
  EXPECT_EQ(reporter_.lines[0], "Erro ao executar comandos no banco de dados");
  EXPECT_EQ(reporter_.lines[1],
            "Verifique se caiu sua internet ou parou o servidor de banco de dados");
  EXPECT_FALSE(reporter_.lines[2].empty());
  // A lost connection is not counted as a refused statement; instead three lines are shown, and
  // the test only checks that the last one is non-empty.
  EXPECT_EQ(runner_.FSQLCommandErrorCount, 0);
  EXPECT_EQ(rows("select a from " + table("t")), (Rows{{"1"}}));
  EXPECT_EQ(connections_.ZCDados, nullptr);
}

TEST_F(ScriptRunnerTest, JsonCommandsRunInOrderAndFailuresAreLabelled) {
  // Labels name the item as i/n, then tabela and seq only when they are non-empty, and seq may be
  // a string or a number. Item 3's '^' splits it into two statements, and item 5's empty command
  // runs nothing and fails nothing.
  const rapidjson::Document commands = parse(R"json([
      {"comando": "insert into t values (1)"},
      {"comando": "insert into missing values (2)", "tabela": "produto", "seq": "7"},
      {"comando": "insert into t values (3)^insert into t values (4)", "tabela": "", "seq": ""},
      {"comando": "insert into missing values (5)", "tabela": "", "seq": 9},
      {"comando": "", "tabela": "vazio"}])json");
  EXPECT_TRUE(runner_.ExecuteScriptJson(kProfile, commands, stDados, false));
  // With an array, a final line gives the number of errors; the plain script shows no such line.
  EXPECT_EQ(reporter_.lines, (Lines{std::string(kFailed) + "item 2/5, tabela produto, seq 7",
                                    std::string(kFailed) + "item 4/5, seq 9",
                                    "Atualização continuou com 2 erro(s) registrado(s)"}));
  const Lines log = logged();
  ASSERT_EQ(log.size(), 5u);
  // log[1] is the detail line for item 2 and carries the same label as the line shown.
  EXPECT_EQ(log[1].rfind("item 2/5, tabela produto, seq 7 - Table '", 0), 0u) << log[1];
  // Elements move the bar even with the flag false: after item i of 5 it reads i*100/5, from 20 up
  // to 100.
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_EQ(runner_.FSQLCommandErrorCount, 2);
  EXPECT_EQ(runner_.FSQLCommandContext, "");
  EXPECT_EQ(rows("select a from " + table("t") + " order by a"), (Rows{{"1"}, {"3"}, {"4"}}));
  EXPECT_EQ(connections_.ZCDados, nullptr);
}

TEST_F(ScriptRunnerTest, JsonInheritsThePartialBarSettingAndDecodesBase64) {
  databases_.root().run("create table " + table("nomes") + " (a varchar(20))");
  // An empty script needs no connection and records no bar value, but it leaves FPercentLocal set
  // to true.
  EXPECT_TRUE(runner_.ExecuteScript(kProfile, "", stDados, true));
  // "insert into t values (5)^insert into nomes values ('ação')^select 2", one byte per
  // character (ISO 8859-1), as the module script comes.
  const rapidjson::Document commands = parse(
      R"json([{"comando": "aW5zZXJ0IGludG8gdCB2YWx1ZXMgKDUpXmluc2VydCBpbnRvIG5vbWVzIHZhbHVlcyAoJ2Hn428nKV5zZWxlY3QgMg=="}])json");
  // The command is Base64 of single-byte text; reading 'ação' back from the column shows the text
  // was converted before it reached the server.
  EXPECT_TRUE(runner_.ExecuteScriptJson(kProfile, commands, stDados, true));
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{50, 100}));  // one element: no element step
  EXPECT_EQ(rows("select a from " + table("t")), (Rows{{"5"}}));
  EXPECT_EQ(rows("select a from " + table("nomes")), (Rows{{"ação"}}));
  EXPECT_TRUE(reporter_.lines.empty()) << ::testing::PrintToString(reporter_.lines);
}

TEST_F(ScriptRunnerTest, JsonElementWithoutCommandRaisesAfterClosing) {
  // The second element lacks "comando"; the reader's error escapes the call after element 1 has
  // committed, and the third element never runs.
  const rapidjson::Document commands = parse(
      R"json([{"comando": "insert into t values (1)"}, {"tabela": "x"}, {"comando": "select 1"}])json");
  try {
    runner_.ExecuteScriptJson(kProfile, commands, stDados, false);
    ADD_FAILURE() << "no error raised";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Value 'comando' not found");
  }
  // Even when raising, the runner clears the context and releases the data connection.
  EXPECT_EQ(runner_.FSQLCommandContext, "");
  EXPECT_EQ(connections_.ZCDados, nullptr);
  EXPECT_EQ(rows("select a from " + table("t")), (Rows{{"1"}}));
}

TEST_F(ScriptRunnerTest, KilledConnectionEndsTheCommandArrayWithFalse) {
  // As with the plain script, the kill before element 2 leaves only row 1 and makes the call
  // return false.
  kill_sessions_at_event(2);
  const rapidjson::Document commands = parse(R"json([
      {"comando": "insert into t values (1)"},
      {"comando": "insert into t values (2)"},
      {"comando": "insert into t values (3)"}])json");
  EXPECT_FALSE(runner_.ExecuteScriptJson(kProfile, commands, stDados, false));
  ASSERT_FALSE(reporter_.lines.empty());
  EXPECT_EQ(reporter_.lines[0], "Erro ao executar comandos no banco de dados");
  EXPECT_EQ(rows("select count(*) from " + table("t")), (Rows{{"1"}}));
}

TEST_F(ScriptRunnerTest, JournaledCommandsThatChangeRowsRunTogetherUntilOneIsRefused) {
  UpdateJournal journal(progress_, "9.9.9.9");
  ASSERT_TRUE(journal.open(connections_, kProfile));
  // The runner connects on this object, so its calls are counted.
  testing::CallCounter calls;
  connections_.ZCDados = std::make_unique<DbConnection>();
  connections_.ZCDados->set_observer(&calls);
  const rapidjson::Document commands = parse(R"json([
      {"comando": "insert into t values (1)"},
      {"comando": "insert into t values (2)"},
      {"comando": "insert into missing values (3)"},
      {"comando": "insert into t values (4)"},
      {"comando": "create table if not exists t2 (a int)"},
      {"comando": "update t set a = a + 10 where a = 4"},
      {"comando": "insert into t values (7)"}])json");
  EXPECT_TRUE(runner_.ExecuteScriptJson(kProfile, commands, stDados, false,
                                        {&journal, UpdateJournal::kTabelas}));

  // Only item 3 is refused, so there is one failure line and a summary of one error.
  EXPECT_EQ(reporter_.lines, (Lines{std::string(kFailed) + "item 3/7",
                                    "Atualização continuou com 1 erro(s) registrado(s)"}));
  // Item 3's refusal still leaves items 1 and 2 committed, item 4 inserts 4 and item 6 turns it
  // into 14, so the table ends with 1, 2, 7 and 14.
  EXPECT_EQ(rows("select a from " + table("t") + " order by a"),
            (Rows{{"1"}, {"2"}, {"7"}, {"14"}}));
  // Every item is recorded once, the refused one too; the rows the first group took for the
  // items after it were given back, and taken again as those items ran.
  EXPECT_EQ(
      rows("select item, seq from " + table("lumetra_journal") + " order by item"),
      (Rows{{"1", "1"}, {"2", "1"}, {"3", "1"}, {"4", "1"}, {"5", "1"}, {"6", "1"}, {"7", "1"}}));
  // Items 1 to 4 in one call, which fails at the third; a look at the group's rows, then the
  // rows of item 4 given back with the commit. Item 4 alone (the table change after it cannot
  // join), the table change alone, items 6 and 7 together; twice the list of tables without
  // transactions, at the start and after the table change.
  EXPECT_EQ(calls.calls, 8);
  // The bar moves as each group or lone item ends, to the last item's number times 100 over 7 in
  // whole numbers: the first group stops at item 3 (300/7 = 42), then item 4 gives 57, item 5
  // gives 71, and items 6 and 7 together give 100.
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{42, 57, 71, 100}));
}

}  // namespace
}  // namespace lumetra
