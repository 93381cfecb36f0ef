// sql_script.h: splits a script of the update server into the statements sent to the server.
// Statements end at the delimiter "^" outside quoted strings ('', "", ``) and comments
// (-- , #, /* */); a statement "SET TERM <new delimiter>" changes the delimiter for the rest
// of the script and is not itself sent. Everything else, ":name" included, stays as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

inline constexpr std::string_view kScriptDelimiter = "^";

// The statements in script order, each trimmed. Statements holding nothing but white space and
// comments are dropped; an unterminated string or comment runs to the end of the script and
// reaches the server as written, which then reports it.
std::vector<std::string> split_sql_script(std::string_view script);

}  // namespace lumetra
