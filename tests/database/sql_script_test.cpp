// Tests of how a script is cut into the statements sent to the server.
#include "database/sql_script.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Statements = std::vector<std::string>;

struct SplitCase {
  const char* name;
  const char* script;
  Statements statements;
};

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

TEST(SplitSqlScript, CutsAtTheDelimiterOutsideStringsAndComments) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_sql_script(c.script), c.statements);
  }
}

}  // namespace
}  // namespace lumetra
