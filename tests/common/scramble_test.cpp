// Tests of EncodeText and DecodeText with the shift of 7.
#include "common/scramble.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace lumetra {
namespace {

TEST(Scramble, ShiftsEachCharacterBySeven) {
  EXPECT_EQ(EncodeText(""), "");
  EXPECT_EQ(EncodeText("abc"), "hij");
  EXPECT_EQ(DecodeText("hij"), "abc");
  EXPECT_EQ(EncodeText("\xC3\xA7"), "\xC3\xAE");  // U+00E7 "ç" -> U+00EE "î"
}

TEST(Scramble, TextsBelowCode249ComeBackWhole) {
  const std::string texts[] = {"abc", "Qm!7rT2#vX9pL4", "INSERT INTO `t` VALUES ('ação');",
                               "\t\x01"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string encoded = EncodeText(text);
    EXPECT_EQ(decode_utf8(encoded).size(), decode_utf8(text).size());
    EXPECT_EQ(DecodeText(encoded), text);
  }
}

TEST(Scramble, KeepsOnlyTheLowEightBitsOfEachCharacter) {
  using namespace std::string_literals;
  struct Case {
    std::u32string input;
    std::u32string encoded;
    std::u32string decoded;
  };
  const Case cases[] = {
      {U"\u0107"s, U"\u000E"s, U"\u0000"s},  // U+0107: only its low bits 0x07 count
      {U"\u00FD"s, U"\u0104"s, U"\u00F6"s},  // 253 encodes past 255
      {U"\u0003"s, U"\u000A"s, U"\uFFFC"s},  // decoding below the shift wraps to 0xFFxx
      {U"\U0001F600"s, U"\u0044\u0007"s, U"\u0036\uFFF9"s},  // UTF-16 units D83D DE00
  };
  const auto utf8 = [](const std::u32string& s) {
    return encode_utf8(std::vector<char32_t>(s.begin(), s.end()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.input));
    EXPECT_EQ(EncodeText(utf8(c.input)), utf8(c.encoded));
    EXPECT_EQ(DecodeText(utf8(c.input)), utf8(c.decoded));
  }
}

TEST(Scramble, EveryByteValueSurvivesTheByteWiseForm) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  std::string scrambled = bytes;
  scramble_bytes(scrambled);
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    // Byte for byte what EncodeText makes of the character of that code, cut to 8 bits.
    const std::vector<char32_t> encoded = decode_utf8(EncodeText(encode_utf8({char32_t(value)})));
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(scrambled[static_cast<std::size_t>(value)]),
              encoded[0] & 0xFF);
  }
  std::string unscrambled = scrambled;
  unscramble_bytes(unscrambled);
  EXPECT_EQ(unscrambled, bytes);
}

}  // namespace
}  // namespace lumetra
