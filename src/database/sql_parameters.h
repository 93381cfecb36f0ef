// sql_parameters.h: the connection module's statements: fixed texts with ":name" parameters,
// bound as literals escaped by the session they run on, and the calls that raise the server's
// error where the module lets errors through.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/user_settings.h"
#include "database/db_connection.h"

namespace lumetra {

using SqlParameters = std::initializer_list<std::pair<std::string_view, Variant>>;

// The value as text, numbers in their shortest decimal form; none for NULL.
std::optional<std::string> variant_text(const Variant& value);

// sql with every ":name" whose name (letter case ignored) is one of parameters replaced by the
// value as a literal: NULL, a number, or a quoted text escaped by connection. Other ":name"
// stay as written. Meant for the module's own texts, which hold no quoted colons.
std::string bind_parameters(const DbConnection& connection, std::string_view sql,
                            SqlParameters parameters);

// The rows, or lumetra::Error with the server's message.
QueryResult query_or_raise(DbConnection& connection, std::string_view sql);
void execute_or_raise(DbConnection& connection, std::string_view sql);

// The index of the column of that name (letter case ignored); lumetra::Error "Field '<name>'
// not found" when the result has none.
std::size_t column_of(const QueryResult& result, std::string_view name);

// An SQL DATE value ("2026-05-01"); the date part of a DATETIME. None for anything else.
std::optional<std::chrono::year_month_day> parse_sql_date(std::string_view text);

}  // namespace lumetra
