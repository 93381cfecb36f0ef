// Tests of the statement builders: the exact lines a data-aware query receives.
#include "database/sql_defs.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// Each case builds the SELECT for table t; together they show that where or order text made only
// of whitespace counts as absent, and that FROM follows the field list after two spaces.
TEST(SQLDefs, SelectOrdersByTheExplicitOrderElseAOrdemElseTheKeys) {
  const struct {
    const char* name;
    TextList fields;
    TextList keys;
    TextList ordem;
    const char* where;
    const char* order;
    TextList expected;
  } cases[] = {
      {"explicit order wins",
       {"f1", "f2"},
       {"k1"},
       {"o1"},
       "ativo = 1",
       "nome DESC",
       {"SELECT f1, f2  FROM t", "WHERE ativo = 1", "ORDER BY nome DESC"}},
      {"AOrdem before the keys",
       {"f1", "f2"},
       {"k1"},
       {"o1", "o2"},
       "",
       " ",
       {"SELECT f1, f2  FROM t", "ORDER BY o1, o2 "}},
      {"the keys last",
       {"f1"},
       {"k1", "k2"},
       {},
       "  ",
       "",
       {"SELECT f1  FROM t", "ORDER BY k1, k2 "}},
      {"no order at all", {"f1"}, {}, {}, "", "", {"SELECT f1  FROM t"}},
      {"the where text as given",
       {"f1"},
       {},
       {},
       " a = 1 ",
       "",
       {"SELECT f1  FROM t", "WHERE  a = 1 "}},
  };
  // Trace of the second case: order is a single space, so it counts as absent and ordem gives
  // "ORDER BY o1, o2 " with its trailing space; the empty where adds no WHERE line at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied because Get_Select takes the field list by reference and may rewrite it, as the next
    // test shows.
    TextList fields = c.fields;
    EXPECT_EQ(TSQLDefs::Get_Select("t", fields, c.keys, c.ordem, c.where, c.order), c.expected);
  }
}

// With no fields the SELECT reads *, and the list passed in comes back as {"*"} so the caller
// learns which columns were asked for.
TEST(SQLDefs, SelectWithoutFieldsReadsEveryColumnAndTellsTheCaller) {
  TextList fields;
  EXPECT_EQ(TSQLDefs::Get_Select("t", fields, {}, {}, "", ""), TextList{"SELECT *  FROM t"});
  EXPECT_EQ(fields, TextList{"*"});
}

// Each key becomes its own "(t.k = :OLD_k)" line, joined by separate "AND" lines; an empty key
// list yields the bare statement with no WHERE line.
TEST(SQLDefs, DeleteAndModifyAddressTheRowByItsOldKey) {
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Delete("t", {"k1"}),
            (TextList{"DELETE FROM t", "WHERE", "(t.k1 = :OLD_k1)"}));
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Delete("t", {"k1", "k2", "k3"}),
            (TextList{"DELETE FROM t", "WHERE", "(t.k1 = :OLD_k1)", "AND", "(t.k2 = :OLD_k2)",
                      "AND", "(t.k3 = :OLD_k3)"}));
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Delete("t", {}), TextList{"DELETE FROM t"});
  // Every SET line but the last ends with a comma.
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Modify("t", {"f1", "f2"}, {"k1"}),
            (TextList{"UPDATE t SET", "  f1 = :f1,", "  f2 = :f2", "WHERE", "(t.k1 = :OLD_k1)"}));
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Modify("t", {"f1"}, {"k1", "k2"}),
            (TextList{"UPDATE t SET", "  f1 = :f1", "WHERE", "(t.k1 = :OLD_k1)", "AND",
                      "(t.k2 = :OLD_k2)"}));
}

// The key list plays no part in the insert: the first case passes one key and none appears in the
// text.
TEST(SQLDefs, InsertListsBreakAfterTheFieldThatPassesSeventyCharacters) {
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Insert("t", {"f1", "f2", "f3"}, {"k1"}),
            (TextList{"INSERT INTO t", "  (t.f1, t.f2, t.f3)", "VALUES", "  (:f1, :f2, :f3)"}));

  EXPECT_EQ(
      TSQLDefs::GetUpdateSQL_Insert(
          "tbl_pessoa",
          {"codigo", "nome", "fantasia", "endereco", "bairro", "cidade", "estado", "telefone"}, {}),
      (TextList{"INSERT INTO tbl_pessoa",
                "  (tbl_pessoa.codigo, tbl_pessoa.nome, tbl_pessoa.fantasia, tbl_pessoa.endereco, ",
                // The last field closes the list however long its line is.
                "   tbl_pessoa.bairro, tbl_pessoa.cidade, tbl_pessoa.estado, tbl_pessoa.telefone)",
                "VALUES",
                "  (:codigo, :nome, :fantasia, :endereco, :bairro, :cidade, :estado, :telefone)"}));

  // Exactly 70 characters stay on the line; 71 break it.
  const std::string a64(64, 'a');
  const std::string a65(65, 'a');
  // A line's length is counted with the field's ", ": the field line "  (t." + 64 + ", " is 71
  // characters and breaks, while the values line "  (:" + 64 + ", " is exactly 70 and goes on,
  // breaking only after ":b, " takes it to 74.
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Insert("t", {a64, "b", "c"}, {}),
            (TextList{"INSERT INTO t", "  (t." + a64 + ", ", "   t.b, t.c)", "VALUES",
                      "  (:" + a64 + ", :b, ", "   :c)"}));
  // With 65 characters both lines pass 70 after the first field, so both break there.
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Insert("t", {a65, "b", "c"}, {}),
            (TextList{"INSERT INTO t", "  (t." + a65 + ", ", "   t.b, t.c)", "VALUES",
                      "  (:" + a65 + ", ", "   :b, :c)"}));
}

// Only the first key is used: a row not yet saved has a null old key and is found through
// last_insert_id(), any other row by its old key; with no keys the list is empty.
TEST(SQLDefs, RefreshFindsANewRowByTheLastIdAndAnOldOneByItsKey) {
  const TextList expected{
      "SELECT * FROM t", "WHERE",
      "((:OLD_id IS NULL AND t.id = (SELECT last_insert_id())) OR (t.id = :OLD_id))"};
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Refresh("t", {"id"}), expected);
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Refresh("t", {"id", "other"}), expected);
  EXPECT_EQ(TSQLDefs::GetUpdateSQL_Refresh("t", {}), TextList{});
}

// A table name that is empty or only whitespace gives an empty list from every builder.
TEST(SQLDefs, NoTableNoText) {
  TextList fields{"f1"};
  EXPECT_TRUE(TSQLDefs::Get_Select(" \t", fields, {"k"}, {}, "", "").empty());
  EXPECT_TRUE(TSQLDefs::GetUpdateSQL_Delete("", {"k"}).empty());
  EXPECT_TRUE(TSQLDefs::GetUpdateSQL_Insert("", {"f"}, {"k"}).empty());
  EXPECT_TRUE(TSQLDefs::GetUpdateSQL_Modify("", {"f"}, {"k"}).empty());
  EXPECT_TRUE(TSQLDefs::GetUpdateSQL_Refresh("", {"id"}).empty());
}

}  // namespace
}  // namespace lumetra
