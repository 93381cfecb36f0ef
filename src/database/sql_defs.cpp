// sql_defs.cpp: the statement builders of TSQLDefs.
#include "database/sql_defs.h"

#include "common/text.h"

namespace lumetra {
namespace {

// Counted in decoded characters by characters(), so a line of multibyte field names is not broken
// early; the field that crosses the limit stays on its line.
constexpr std::size_t kMaxListLine = 70;

// The names joined by ", " with one space after the last, as select and order lines take them.
std::string column_text(const TextList& names) {
  // Example: {"a", "b"} gives "a, b " (trailing space), so Get_Select yields "SELECT a, b  FROM t"
  // with two spaces before FROM.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += names[i] + (i + 1 < names.size() ? ", " : " ");
  return text;
}

// The length of the text once decoded from UTF-8, so "ção" counts 3, not the 5 bytes it takes.
std::size_t characters(std::string_view text) { return decode_utf8(text).size(); }

}  // namespace

TextList TSQLDefs::Get_Select(std::string_view TableName, TextList& AFields,
                              const TextList& AIndexes, const TextList& AOrdem,
                              std::string_view AWhere, std::string_view AOrder) {
  // Only this builder trims the name: a name of spaces gives an empty list here, while the update
  // builders test only for an empty string.
  if (Trim(TableName).empty()) return {};
  // Written into the caller's list, so a later call with the same list sees "*" as a field.
  if (AFields.empty()) AFields.push_back("*");
  TextList lines{"SELECT " + column_text(AFields) + " FROM " + std::string(TableName)};
  if (!Trim(AWhere).empty()) lines.push_back("WHERE " + std::string(AWhere));
  // Only one ORDER BY line: a non-blank AOrder wins over AOrdem, which wins over AIndexes; with
  // all three empty there is no ordering line.
  if (!Trim(AOrder).empty()) {
    lines.push_back("ORDER BY " + std::string(AOrder));
  } else if (!AOrdem.empty()) {
    lines.push_back("ORDER BY " + column_text(AOrdem));
  } else if (!AIndexes.empty()) {
    lines.push_back("ORDER BY " + column_text(AIndexes));
  }
  return lines;
}

TextList TSQLDefs::KeyWhereLines(std::string_view TableName, const TextList& Indexes) {
  if (Indexes.empty()) return {};
  // Example: t with keys {"id", "ano"} gives "WHERE", "(t.id = :OLD_id)", "AND", "(t.ano =
  // :OLD_ano)".
  TextList lines{"WHERE"};
  for (std::size_t i = 0; i < Indexes.size(); ++i) {
    if (i > 0) lines.push_back("AND");
    lines.push_back("(" + std::string(TableName) + "." + Indexes[i] + " = :OLD_" + Indexes[i] +
                    ")");
  }
  return lines;
}

TextList TSQLDefs::FieldListLines(std::string_view Prefix, std::string_view Marker,
                                  const TextList& Fields) {
  TextList lines;
  // An empty Fields still gives the single line "  ()".
  std::string line = "  (";
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const bool last = i + 1 == Fields.size();
    line += std::string(Prefix) + std::string(Marker) + Fields[i] + (last ? "" : ", ");
    // The last field never breaks, so the closing ")" is always on the line holding it; the
    // three-space continuation lines up under the first field after "  (".
    if (characters(line) > kMaxListLine && !last) {
      lines.push_back(line);
      line = "   ";
    }
  }
  lines.push_back(line + ")");
  return lines;
}

TextList TSQLDefs::GetUpdateSQL_Delete(std::string_view TableName, const TextList& Indexes) {
  if (TableName.empty()) return {};
  TextList lines{"DELETE FROM " + std::string(TableName)};
  // Without keys the list holds only the DELETE line, with no WHERE.
  const TextList where = KeyWhereLines(TableName, Indexes);
  lines.insert(lines.end(), where.begin(), where.end());
  return lines;
}

TextList TSQLDefs::GetUpdateSQL_Insert(std::string_view TableName, const TextList& Fields,
                                       const TextList& /*Indexes*/) {
  if (TableName.empty()) return {};
  TextList lines{"INSERT INTO " + std::string(TableName)};
  // Columns are qualified as "t.field" while the values use the bare ":field" marker, each list
  // broken on its own.
  const TextList columns = FieldListLines(std::string(TableName) + ".", "", Fields);
  lines.insert(lines.end(), columns.begin(), columns.end());
  lines.push_back("VALUES");
  const TextList values = FieldListLines("", ":", Fields);
  lines.insert(lines.end(), values.begin(), values.end());
  return lines;
}

TextList TSQLDefs::GetUpdateSQL_Modify(std::string_view TableName, const TextList& Fields,
                                       const TextList& Indexes) {
  if (TableName.empty()) return {};
  TextList lines{"UPDATE " + std::string(TableName) + " SET"};
  for (std::size_t i = 0; i < Fields.size(); ++i)
    lines.push_back("  " + Fields[i] + " = :" + Fields[i] + (i + 1 < Fields.size() ? "," : ""));
  const TextList where = KeyWhereLines(TableName, Indexes);
  lines.insert(lines.end(), where.begin(), where.end());
  return lines;
}

TextList TSQLDefs::GetUpdateSQL_Refresh(std::string_view TableName, const TextList& AutoInc) {
  if (TableName.empty() || AutoInc.empty()) return {};
  const std::string table(TableName);
  const std::string& column = AutoInc.front();
  // The first branch finds a row inserted on this session, whose old key was null, through
  // last_insert_id(); the second finds a changed row through its old key.
  return {"SELECT * FROM " + table, "WHERE",
          "((:OLD_" + column + " IS NULL AND " + table + "." + column +
              " = (SELECT last_insert_id())) OR (" + table + "." + column + " = :OLD_" + column +
              "))"};
}

}  // namespace lumetra
