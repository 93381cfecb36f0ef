// Tests of the single-byte decoders that turn reply bytes into text.
#include "common/code_page.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(AnsiToUtf8, ReadsEveryByteAsOneWindows1252Character) {
  EXPECT_EQ(ansi_to_utf8("a\xE7\xE3o"), "ação");
  // A UTF-8 "ç" is two bytes, so it arrives as two characters.
  EXPECT_EQ(ansi_to_utf8("\xC3\xA7"), "Ã§");
  EXPECT_EQ(ansi_to_utf8("\x80\x93\x94\x9F"), "€“”Ÿ");
  // Bytes the code page leaves undefined stand for the control character of that value.
  EXPECT_EQ(ansi_to_utf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(ansi_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8ToAnsi, GivesBackEveryByteThatAnsiToUtf8Read) {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  EXPECT_EQ(utf8_to_ansi(ansi_to_utf8(every_byte)), every_byte);
  EXPECT_EQ(utf8_to_ansi("Loja São João €"), "Loja S\xE3o Jo\xE3o \x80");
  // Characters the code page lacks, including the C1 controls that € and the others displaced.
  for (const char* text : {"Łódź", "日本", "\u0080", "\U0001F600"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(utf8_to_ansi(text), std::nullopt);
  }
}

TEST(Latin1ToUtf8, ReadsEveryByteAsTheCharacterOfTheSameCode) {
  EXPECT_EQ(latin1_to_utf8("Gest\xE3o"), "Gestão");
  EXPECT_EQ(latin1_to_utf8("\x80\xFF"), "\u0080ÿ");
}

}  // namespace
}  // namespace lumetra
