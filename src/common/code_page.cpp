// code_page.cpp: the Windows-1252 and ISO 8859-1 coders.
#include "common/code_page.h"

#include <algorithm>

#include "common/text.h"

namespace lumetra {
namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the code page equals ISO 8859-1.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Bytes 0x80..0x9F are looked up in kHighControls by their offset from 0x80, so 0x80 reads index 0
// and 0x9F reads index 31. Every other byte is its own code point. The reserve is only a first
// guess, because a character outside ASCII takes more than one UTF-8 byte.
std::string ansi_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(text, byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte);
  }
  return text;
}

std::optional<std::string> utf8_to_ansi(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char32_t code_point : decode_utf8(text)) {
    // Code points below 0x80 and from 0xA0 to 0xFF are written as the byte of the same value. A
    // code point from 0x80 to 0x9F is handled only through the table search below.
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
      bytes.push_back(static_cast<char>(code_point));
      continue;
    }
    const char32_t* const end = kHighControls + 32;
    // The table position gives back the byte: a hit at index 3 is written as 0x83. A character
    // found nowhere fails the whole conversion rather than being replaced.
    const char32_t* found = std::find(kHighControls, end, code_point);
    if (found == end) return std::nullopt;
    bytes.push_back(static_cast<char>(0x80 + (found - kHighControls)));
  }
  return bytes;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // The byte's value is taken as the code point directly, so bytes 0x80..0x9F become control
  // characters here, unlike in ansi_to_utf8.
  for (const char c : bytes) append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

}  // namespace lumetra
