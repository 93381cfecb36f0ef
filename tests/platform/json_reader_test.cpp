// Tests of JsonValue: what a reply's JSON reads as, and the reader's exact error texts.
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_text.h"

namespace lumetra {
namespace {

TEST(JsonValue, TextThatIsNotJsonParsesToNoValue) {
  // Empty text, markup, an unclosed object, a complete object followed by more text, and a literal
  // cut short all parse to a value that is not present.
  for (const char* text : {"", "<html>", "{\"a\": 1", "{\"a\": 1} trailing", "nul"}) {
    SCOPED_TRACE(text);
    const JsonValue value = JsonValue::parse(text);
    EXPECT_FALSE(value.present());
    EXPECT_EQ(value.text(), "");
    // A value that is not present reads as a missing member with an empty name, whatever kind is
    // asked for.
    EXPECT_EQ(testing::error_text([&] { value.as_object(); }), "Value '' not found");
    EXPECT_EQ(testing::error_text([&] { value.as_bool(); }), "Value '' not found");
  }
}

TEST(JsonValue, MembersAreFoundByExactNameAndTheFirstWins) {
  // "versao" appears twice and the first one, "1", is read; the name's case must match exactly.
  const JsonValue reply = JsonValue::parse(R"({"versao": "1", "Versao": "2", "versao": "3"})");
  EXPECT_EQ(reply.get("versao").as_string(), "1");
  EXPECT_EQ(reply.get("Versao").as_string(), "2");
  // find gives a value that is not present where get would raise.
  EXPECT_FALSE(reply.find("VERSAO").present());
  EXPECT_EQ(testing::error_text([&] { reply.get("data"); }), "Value 'data' not found");
}

// Holds one JSON text, the kind of read to try on it, and the exact error that read must raise.
struct ConversionCase {
  const char* json;
  const char* read;  // "bool", "int64", "string", "object", "array"
  const char* error;
};
constexpr ConversionCase kConversionCases[] = {
    {R"("true")", "bool", "Conversion from string to boolean is not supported"},
    {"1", "bool", "Conversion from number to boolean is not supported"},
    {"null", "bool", "Conversion from null to boolean is not supported"},
    {"12.5", "int64", "Conversion from number to integer is not supported"},
    {R"("12a")", "int64", "Conversion from string to integer is not supported"},
    {R"("")", "int64", "Conversion from string to integer is not supported"},
    {"{}", "string", "Conversion from object to string is not supported"},
    {"null", "string", "Conversion from null to string is not supported"},
    {"[1]", "object", "Conversion from array to object is not supported"},
    {"{}", "array", "Conversion from object to array is not supported"},
};

TEST(JsonValue, ReadsOfTheWrongKindRaiseTheConversionError) {
  for (const ConversionCase& c : kConversionCases) {
    SCOPED_TRACE(std::string(c.json) + " as " + c.read);
    const JsonValue value = JsonValue::parse(c.json);
    ASSERT_TRUE(value.present());
    const std::string read = c.read;
    // Only the branch whose name equals read runs, so each case makes exactly one read.
    EXPECT_EQ(testing::error_text([&] {
                if (read == "bool") value.as_bool();
                if (read == "int64") value.as_int64();
                if (read == "string") value.as_string();
                if (read == "object") value.as_object();
                if (read == "array") value.as_array();
              }),
              c.error);
  }
}

TEST(JsonValue, ScalarsReadAsTheirText) {
  const JsonValue reply = JsonValue::parse(
      R"({"s": "a\u00e7\u00e3o", "i": 1234567890123, "t": true, "f": false, "n": null,
          "d": 2.5, "size": "4096", "o": {"x": 1}})");
  EXPECT_EQ(reply.get("s").text(), "ação");
  EXPECT_EQ(reply.get("i").text(), "1234567890123");
  EXPECT_EQ(reply.get("t").text(), "true");
  EXPECT_EQ(reply.get("f").text(), "false");
  EXPECT_EQ(reply.get("n").text(), "");  // not the text "null"
  EXPECT_EQ(reply.get("d").text(), "2.5");
  // An object has no text either.
  EXPECT_EQ(reply.get("o").text(), "");
  EXPECT_EQ(reply.get("i").as_int64(), 1234567890123);
  // A string of digits does read as an integer, although "12a" and "" in the cases above do not.
  EXPECT_EQ(reply.get("size").as_int64(), 4096);
  EXPECT_TRUE(reply.get("t").as_bool());
}

TEST(JsonValue, ElementsOutliveTheReplyTheyCameFrom) {
  std::vector<JsonValue> rows;
  {
    const JsonValue reply = JsonValue::parse(R"({"data": [{"comando": "A"}, {"comando": "B"}]})");
    // The copied elements are read after reply has gone out of scope, so they must not depend on
    // it.
    rows = reply.get("data").elements();
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].get("comando").as_string(), "B");
  // An index past the end raises an error that names the index.
  EXPECT_EQ(testing::error_text([&] { JsonValue::empty_array().at(0); }),
            "List index out of bounds (0)");
}

TEST(JsonValue, DeepNestingParsesWithoutExhaustingTheStack) {
  const std::size_t depth = 200000;
  // This is 200000 '[' followed by as many ']'. A parser that recursed once per level would risk
  // overflowing the stack here.
  const JsonValue value = JsonValue::parse(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_TRUE(value.is_array());
}

}  // namespace
}  // namespace lumetra
