// scramble.cpp: EncodeText and DecodeText over UTF-16 code units.
#include "common/scramble.h"

#include <cstdint>

#include "common/text.h"

namespace lumetra {
namespace {

std::string shift_each(std::string_view text, int shift) {
  std::string out;
  out.reserve(text.size());
  const auto emit = [&](char32_t unit) {
    // Only the low 8 bits move: 'A' (0x41) becomes 0x48 'H', and the negative results of
    // DecodeText wrap through uint16 to U+FFF9..U+FFFF.
    const int moved = static_cast<int>(unit & 0xFFu) + shift;
    append_utf8(out, static_cast<char32_t>(static_cast<std::uint16_t>(moved)));
  };
  for (char32_t cp : decode_utf8(text)) {
    // Code points above U+FFFF go out as two UTF-16 surrogates, each scrambled on its own, so the
    // output has one character per UTF-16 unit.
    if (cp > 0xFFFF) {
      const char32_t offset = cp - 0x10000;
      emit(0xD800 + (offset >> 10));
      emit(0xDC00 + (offset & 0x3FF));
    } else {
      emit(cp);
    }
  }
  return out;
}

}  // namespace

std::string EncodeText(std::string_view AText) { return shift_each(AText, kScrambleShift); }

std::string DecodeText(std::string_view AText) { return shift_each(AText, -kScrambleShift); }

void scramble_bytes(std::span<char> bytes) {
  // The unsigned add wraps modulo 256 on the cast back to char: 0xFB becomes 0x02.
  for (char& byte : bytes)
    byte = static_cast<char>(static_cast<unsigned char>(byte) + kScrambleShift);
}

void unscramble_bytes(std::span<char> bytes) {
  for (char& byte : bytes)
    byte = static_cast<char>(static_cast<unsigned char>(byte) - kScrambleShift);
}

}  // namespace lumetra
