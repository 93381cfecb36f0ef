// Tests of how a script is cut into the statements sent to the server.
#include "database/sql_script.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Statements = std::vector<std::string>;

// One script and the trimmed statements it must split into.
struct SplitCase {
  const char* name;
  const char* script;
  Statements statements;
};

// The default delimiter is ^; a ; inside a statement does not split it, a backslash escapes within
// single and double quotes but not within backticks, -- starts a comment only when whitespace
// follows, and an unterminated quote or comment runs to the end of the script.
const SplitCase kSplitCases[] = {
    {"one statement without delimiter", "select 1", {"select 1"}},
    {"trailing delimiter", "select 1^", {"select 1"}},
    {"three statements", "select 1^\nselect 2 ^ select 3", {"select 1", "select 2", "select 3"}},
    {"empty statements dropped", "^^ select 1 ^ \n ^", {"select 1"}},
    {"comment-only statement dropped", "select 1^\n-- the end\n", {"select 1"}},
    {"several statements kept together",
     "insert into t values (1); insert into t values (2)^",
     {"insert into t values (1); insert into t values (2)"}},
    {"delimiter in single quotes", "select 'a^b'^select 2", {"select 'a^b'", "select 2"}},
    {"doubled and escaped quotes",
     "select 'it''s ^', 'x\\'^'^select 2",
     {"select 'it''s ^', 'x\\'^'", "select 2"}},
    {"delimiter in double quotes", "select \"a^b\"^select 2", {"select \"a^b\"", "select 2"}},
    {"backslash does not escape a backtick",
     "select 1 as `a\\`^select 2",
     {"select 1 as `a\\`", "select 2"}},
    {"delimiter in line comments",
     "select 1 -- not ^ here\n^# nor ^ here\nselect 2",
     {"select 1 -- not ^ here", "# nor ^ here\nselect 2"}},
    {"double dash without space is code", "select 5--1^select 2", {"select 5--1", "select 2"}},
    {"delimiter in block comment", "select 1 /* ^ */^select 2", {"select 1 /* ^ */", "select 2"}},
    {"executable comment is a statement",
     "/*!40101 SET NAMES utf8 */^",
     {"/*!40101 SET NAMES utf8 */"}},
    {"parameters untouched",
     "update t set a = ':name' where b = :name",
     {"update t set a = ':name' where b = :name"}},
    {"unterminated quote runs to the end", "select 'abc^select 2", {"select 'abc^select 2"}},
    {"unterminated comment runs to the end", "select 1 /* ^ select 2", {"select 1 /* ^ select 2"}},
    {"set term",
     "SET TERM !! ^\ncreate procedure p() begin select 1; select 2; end !!\nSET TERM ^ !!\n"
     "select 3^",
     {"create procedure p() begin select 1; select 2; end", "select 3"}},
    {"set term after a comment, any case",
     "-- routines\nset term $$ ^select 1$$select 2",
     {"select 1", "select 2"}},
    {"set term inside a string is text",
     "select 'SET TERM x'^select 2",
     {"select 'SET TERM x'", "select 2"}},
};

// Each SET TERM line is ended by the delimiter in force before it, so "SET TERM !! ^" ends with ^
// and "SET TERM ^ !!" with !!; neither line becomes a statement, and inside a string the words are
// plain text.
TEST(SplitSqlScript, CutsAtTheDelimiterOutsideStringsAndComments) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_sql_script(c.script), c.statements);
  }
}

// Only the statement between the two SET TERM lines is marked as carrying its own delimiter; those
// before and after are not.
TEST(SplitScriptStatements, MarksTheStatementsOfASetTermBlock) {
  const std::vector<ScriptStatement> statements = split_script_statements(
      "select 1^SET TERM !! ^\ncreate trigger t before insert on a for each row begin set @x = 1; "
      "end !!\nSET TERM ^ !!\nselect 2");
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_FALSE(statements[0].own_delimiter);
  EXPECT_TRUE(statements[1].own_delimiter);
  EXPECT_FALSE(statements[2].own_delimiter);
}

// The separator is the text to put after the statement before another may follow it in the same
// batch.
struct SeparatorCase {
  const char* statement;
  const char* separator;  // null: nothing may follow
};

const SeparatorCase kSeparatorCases[] = {
    {"insert into t values (1)", "\n;"},
    {"insert into t values (1);", "\n"},  // ";;" would be an empty statement
    {"insert into t values (1); \n", "\n"},
    {"insert into t values (1); insert into t values (2)", "\n;"},
    {"insert into t values (1) -- last line", "\n;"},
    {"insert into t values (1); -- last line", "\n"},
    {"insert into t values (1) # last line", "\n;"},
    {"insert into t values (1) /* closed */", "\n;"},
    {"insert into t values (';')", "\n;"},
    {"insert into t values (1) /* ; */", "\n;"},
    {"select 5--1", "\n;"},
    {"insert into t values ('open", nullptr},
    {"insert into t values ('it\\'s')", "\n;"},
    {"insert into t values ('it\\')", nullptr},  // the backslash escapes the closing quote
    {"select 1 as `open", nullptr},
    {"insert into t values (1) /* open", nullptr},
    {"/*!40101 SET NAMES utf8 */", nullptr},
    {"insert into t values (1) /*M!100000 ; */", nullptr},
    {"-- only a comment", nullptr},
};

TEST(StatementSeparator, LetsMoreStatementsFollowOnlyWhereTheServerReadsTheStatementAlike) {
  for (const SeparatorCase& c : kSeparatorCases) {
    SCOPED_TRACE(c.statement);
    const std::optional<std::string_view> separator = statement_separator(c.statement);
    // Cases with a null separator expect no value; the others are dereferenced only after
    // ASSERT_TRUE confirms one.
    if (c.separator == nullptr) {
      EXPECT_FALSE(separator.has_value());
    } else {
      ASSERT_TRUE(separator.has_value());
      EXPECT_EQ(*separator, c.separator);
    }
  }
}

// Leading comments are skipped before the keyword; "update t set created = 1" holds create only
// inside a word and does not count, and a CREATE inside an executable comment does not count
// either.
TEST(CommitsByItself, RecognizesStatementsThatEndTheTransaction) {
  const std::pair<const char*, bool> cases[] = {
      {"CREATE TABLE t (a int)", true},
      {"  -- why\n/* and how */ alter table t add b int", true},
      {"Drop table t", true},
      {"TRUNCATE t", true},
      {"begin not atomic select 1; end", true},
      {"insert into t values (1)", false},
      {"update t set created = 1", false},
      {"/*!40101 CREATE TABLE x (a int) */", false},
      {"", false},
  };
  for (const auto& [statement, commits] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(commits_by_itself(statement), commits);
  }
}

}  // namespace
}  // namespace lumetra
