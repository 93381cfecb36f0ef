// sql_defs.h: TSQLDefs, the SQL texts of a data-aware query: its select text and the delete,
// insert, modify and refresh texts of its update object, built from a table name and lists of
// field names. Each text is a list of lines whose breaks, indentation and spacing are part of
// the result (the Quelmar programs compare and show them). Parameters are ":name"; the key of
// the row being changed is addressed through ":OLD_<key>", the value it had when it was read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

using TextList = std::vector<std::string>;

class TSQLDefs {
 public:
  // Every builder gives an empty list for an empty table name.

  // "SELECT f1, f2  FROM t" (the fields joined by ", " with one space after the last), then
  // "WHERE " + AWhere when AWhere is not blank, then "ORDER BY " + the first of: AOrder when
  // not blank, the AOrdem columns, the AIndexes columns (joined like the fields). An empty
  // AFields receives "*" first: the caller's list is changed. Blank TableName: empty list.
  static TextList Get_Select(std::string_view TableName, TextList& AFields,
                             const TextList& AIndexes, const TextList& AOrdem,
                             std::string_view AWhere, std::string_view AOrder);
  // "DELETE FROM t" and the key lines.
  static TextList GetUpdateSQL_Delete(std::string_view TableName, const TextList& Indexes);
  // "INSERT INTO t", "  (t.f1, t.f2)", "VALUES", "  (:f1, :f2)"; a list line longer than 70
  // characters is broken and continues on a line starting with three spaces. Indexes is not
  // used.
  static TextList GetUpdateSQL_Insert(std::string_view TableName, const TextList& Fields,
                                      const TextList& Indexes);
  // "UPDATE t SET", one "  f = :f," line per field (the last without the comma), the key lines.
  static TextList GetUpdateSQL_Modify(std::string_view TableName, const TextList& Fields,
                                      const TextList& Indexes);
  // Finds the row again after a change: through the server's last generated id when its old
  // key is null (just inserted), else through the old key. Only the first AutoInc column counts;
  // without one the list is empty.
  static TextList GetUpdateSQL_Refresh(std::string_view TableName, const TextList& AutoInc);

 private:
  // "WHERE" and "(t.k = :OLD_k)" per key with "AND" between; nothing without keys.
  static TextList KeyWhereLines(std::string_view TableName, const TextList& Indexes);
  // "  (" + the fields, each as Prefix + Marker + field, joined by ", " + ")", broken after
  // the field that takes a line past 70 characters.
  static TextList FieldListLines(std::string_view Prefix, std::string_view Marker,
                                 const TextList& Fields);
};

}  // namespace lumetra
