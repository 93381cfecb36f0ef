// sql_script.h: splits a script of the update server into the statements sent to the server.
// Statements end at the delimiter "^" outside quoted strings ('', "", ``) and comments
// (-- , #, /* */); a statement "SET TERM <new delimiter>" changes the delimiter for the rest
// of the script and is not itself sent. Everything else, ":name" included, stays as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

inline constexpr std::string_view kScriptDelimiter = "^";

// The statements in script order, each trimmed. Statements holding nothing but white space and
// comments are dropped; an unterminated string or comment runs to the end of the script and
// reaches the server as written, which then reports it.
std::vector<std::string> split_sql_script(std::string_view script);

// A statement of a script, and whether it was written under a delimiter of its own ("SET TERM"),
// as routines and triggers with ";" in their bodies are.
struct ScriptStatement {
  std::string sql;
  bool own_delimiter = false;
};

// The statements as split_sql_script gives them, each with its delimiter's kind.
std::vector<ScriptStatement> split_script_statements(std::string_view script);

// What to write after `statement` so that more statements can follow it in one call without
// changing how the server reads it: "\n;", or "\n" when it already ends with ";" (an empty
// statement between two ";" is an error). Nothing when no text may follow it: it ends inside a
// string or a comment, which would take in what follows, or holds an executable comment
// ("/*!...*/"), whose content the server reads as code of its own.
std::optional<std::string_view> statement_separator(std::string_view statement);

// The statement's first word (its verb), white space and comments before it aside; empty when
// it has none.
std::string_view statement_verb(std::string_view statement);

// True when the statement begins with a word of the statements that commit by themselves
// (CREATE, ALTER, DROP, RENAME, TRUNCATE, GRANT, REVOKE, LOCK, UNLOCK, FLUSH, ANALYZE,
// OPTIMIZE, REPAIR) or opens a block (BEGIN), white space and comments before it aside.
bool commits_by_itself(std::string_view statement);

}  // namespace lumetra
