// sql_parameters.cpp: parameter binding and the raising statement calls.
#include "database/sql_parameters.h"

#include <algorithm>
#include <charconv>

#include "common/error.h"
#include "common/text.h"

namespace lumetra {
namespace {

// ASCII letters, digits and underscore only: a parameter name ends at the first other character.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Texts are quoted with the escaping of the session they will run on; numbers go bare; an empty
// variant becomes the word NULL.
std::string literal(const DbConnection& connection, const Variant& value) {
  if (const std::string* text = std::get_if<std::string>(&value))
    return connection.quote_text(*text);
  return variant_text(value).value_or("NULL");
}

}  // namespace

std::optional<std::string> variant_text(const Variant& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  // 32 characters hold any int64 (20 at most) and the shortest round-trip form of a double.
  char digits[32] = {};
  const std::to_chars_result written =
      std::holds_alternative<std::int64_t>(value)
          ? std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(value))
          : std::to_chars(digits, digits + sizeof digits, std::get<double>(value));
  return std::string(digits, written.ptr);
}

std::string bind_parameters(const DbConnection& connection, std::string_view sql,
                            SqlParameters parameters) {
  std::string bound;
  std::size_t i = 0;
  while (i < sql.size()) {
    // The colon and the name are replaced together; when the name is empty or not among the
    // parameters, only the colon is copied and the name's characters follow as written on later
    // passes.
    if (sql[i] == ':') {
      std::size_t end = i + 1;
      while (end < sql.size() && is_name_character(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      // Example: ":OLD_ID" with {"old_id", 5} binds to "5", since the lookup ignores letter case.
      const auto* parameter =
          std::find_if(parameters.begin(), parameters.end(),
                       [name](const auto& p) { return equals_ignore_case(p.first, name); });
      if (!name.empty() && parameter != parameters.end()) {
        bound += literal(connection, parameter->second);
        i = end;
        continue;
      }
    }
    bound += sql[i++];
  }
  return bound;
}

QueryResult query_or_raise(DbConnection& connection, std::string_view sql) {
  Result<QueryResult> rows = connection.query(sql);
  // The server's message becomes the text of lumetra::Error; the status itself is not kept.
  if (!rows.ok()) throw Error(rows.failure().message);
  return std::move(rows).value();
}

void execute_or_raise(DbConnection& connection, std::string_view sql) {
  if (const Status done = connection.execute(sql); !done.ok()) throw Error(done.failure().message);
}

std::size_t column_of(const QueryResult& result, std::string_view name) {
  const int index = result.column_index(name);
  // A negative index from column_index means no such column.
  if (index < 0) throw Error("Field '" + std::string(name) + "' not found");
  return static_cast<std::size_t>(index);
}

std::optional<std::chrono::year_month_day> parse_sql_date(std::string_view text) {
  // Reads exactly length digits at position at: a short text, a sign or a non-digit inside the
  // field is rejected because from_chars must end exactly at the field's end.
  const auto number = [text](std::size_t at, std::size_t length) -> std::optional<unsigned> {
    if (at + length > text.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
    if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
    return value;
  };
  const std::optional<unsigned> year = number(0, 4);
  const std::optional<unsigned> month = number(5, 2);
  const std::optional<unsigned> day = number(8, 2);
  // The three numbers succeeding guarantee at least 10 characters, so indexes 4, 7 and 10 are in
  // range; "2026-05-01 10:00:00" passes, "2026-05-01T10" does not.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-' ||
      (text.size() > 10 && text[10] != ' '))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Rejects dates that parse but do not exist, such as "2026-02-30" or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumetra
