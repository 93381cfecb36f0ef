// Tests of Trim and PadLeft.
#include "common/text.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// PadLeft counts characters, not bytes. It fills on the left with the given character up to the
// width. A longer text keeps only its first width characters, so "12345" at width 4 gives "1234",
// and width 0 gives an empty text.
TEST(PadLeft, FillsShortTextsAndCutsLongOnes) {
  struct Case {
    const char* text;
    int width;
    const char* padded;
  };
  const Case cases[] = {
      {"7", 4, "0007"},     {"12345", 4, "1234"}, {"1234", 4, "1234"},
      {"", 4, "0000"},      {"3", 2, "03"},       {"ção", 4, "0ção"},  // characters, not bytes
      {"ãéíõ!", 4, "ãéíõ"}, {"x", 0, ""},
  };
  for (const Case& c : cases) {
    // The trace names the input and the width, so a failing row can be told apart from the other
    // cases.
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.width));
    EXPECT_EQ(PadLeft(c.text, c.width, '0'), c.padded);
  }
}

TEST(Trim, RemovesControlCharactersAndBlanksAtBothEnds) {
  // Only the runs of blanks and control characters at the two ends go, including the control byte
  // at the very end. The double blank inside the text survives.
  EXPECT_EQ(Trim(" \t\r\n text with inner  blanks \r\n\x01"), "text with inner  blanks");
  EXPECT_EQ(Trim(" \n "), "");
  // Line breaks between other characters stay, since only the ends are trimmed.
  EXPECT_EQ(Trim("a\r\nb"), "a\r\nb");
  EXPECT_EQ(Trim(" ção "), "ção");
}

// decode_utf8 turns a byte that starts no valid sequence into the code equal to that byte. The
// lone byte and the two-byte sequence therefore decode to the same code. printable_utf8 instead
// swaps the invalid byte for a three-byte sequence and keeps valid sequences as they are.
TEST(Utf8, InvalidBytesStandForTheirOwnCodes) {
  const std::string text = "a\xE7z\xC3\xA7";  // a Latin-1 "ç" and a UTF-8 "ç"
  EXPECT_EQ(decode_utf8(text), (std::vector<char32_t>{U'a', 0xE7, U'z', 0xE7}));
  EXPECT_EQ(printable_utf8(text), "a\xEF\xBF\xBDz\xC3\xA7");
}

TEST(Utf8, ValidOnlyWhenEveryByteBelongsToASequence) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"Loja S\xC3\xA3o Jo\xC3\xA3o \xF0\x9F\x98\x80", true},
      {"Loja S\xE3o", false},       // Windows-1252
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // The trace goes through printable_utf8, so the invalid cases still give a valid UTF-8
    // message.
    SCOPED_TRACE(printable_utf8(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(ReplaceIgnoreCase, ReplacesEveryOccurrenceInAnyLetterCase) {
  EXPECT_EQ(replace_ignore_case("empresa = :EMPRESA or :Empresa", ":empresa", " 5 "),
            "empresa =  5  or  5 ");
  // A match inside a longer word is replaced too, and an empty pattern leaves the text as it was.
  EXPECT_EQ(replace_ignore_case(":estabs", ":estab", "1"), "1s");
  EXPECT_EQ(replace_ignore_case("nothing", ":empresa", "1"), "nothing");
  EXPECT_EQ(replace_ignore_case("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace lumetra
