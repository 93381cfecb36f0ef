// text.cpp: Trim, PadLeft, case folding and the UTF-8 coder.
#include "common/text.h"

#include <cstddef>

namespace lumetra {
namespace {

// Compared unsigned, so bytes 0x80 and above, which are every byte of a multibyte UTF-8 character,
// are never trimmed.
bool is_trimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view text, std::size_t i, char32_t& code_point) {
  // Reads relative to i; bytes past the lead are only read after the length check below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // The minimum for each length rejects overlong forms; for example, C0 80 decodes to 0, which
    // is below the minimum 0x80.
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    // Continuation bytes and leads F8..FF start no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!is_continuation(byte(k))) return 0;
    value = (value << 6) | (byte(k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past Unicode are not valid UTF-8.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace

std::string Trim(std::string_view AText) {
  std::size_t first = 0;
  std::size_t last = AText.size();
  while (first < last && is_trimmed(AText[first])) ++first;
  while (last > first && is_trimmed(AText[last - 1])) --last;
  // A text of only blanks leaves first equal to last and so gives an empty string.
  return std::string(AText.substr(first, last - first));
}

std::string PadLeft(std::string_view AText, int AWidth, char AChar) {
  std::vector<char32_t> characters = decode_utf8(AText);
  // A zero or negative width gives an empty result, since resize cuts to nothing; for example,
  // PadLeft("7", 3, '0') gives "007".
  const std::size_t width = AWidth > 0 ? static_cast<std::size_t>(AWidth) : 0;
  if (characters.size() < width)
    return std::string(width - characters.size(), AChar) + std::string(AText);
  characters.resize(width);
  return encode_utf8(characters);
}

std::string to_lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Folding never changes the length, so texts of unequal size fail before any copy is made.
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

std::string replace_ignore_case(std::string_view text, std::string_view pattern,
                                std::string_view replacement) {
  // An empty pattern would match at every position without advancing, so the text comes back as
  // is.
  if (pattern.empty()) return std::string(text);
  // Matches are found in folded copies but pieces are copied from the original; ASCII folding
  // keeps every byte at its index, so the positions agree. Matches do not overlap: "aaa" with the
  // pattern "aa" is replaced once.
  const std::string folded = to_lower_ascii(text);
  const std::string folded_pattern = to_lower_ascii(pattern);
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = folded.find(folded_pattern); at != std::string::npos;
       at = folded.find(folded_pattern, from)) {
    result.append(text.substr(from, at - from)).append(replacement);
    from = at + pattern.size();
  }
  return result.append(text.substr(from));
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> code_points;
  // Each code point takes at least one byte, so the byte count bounds the result.
  code_points.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = sequence_length(text, i, code_point);
    if (length == 0) {
      // An invalid byte becomes the code point of its own value; for example, a lone 0xE9 becomes
      // U+00E9.
      code_points.push_back(static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      code_points.push_back(code_point);
      i += length;
    }
  }
  return code_points;
}

void append_utf8(std::string& out, char32_t cp) {
  const auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    // For example, U+00E7 gives 0xC3 (0xC0 | 3) and then 0xA7 (0x80 | 0x27).
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(const std::vector<char32_t>& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = sequence_length(text, i, code_point);
    // Stops at the first invalid byte; an empty text counts as valid.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string printable_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = sequence_length(text, i, code_point);
    if (length == 0) {
      // Each invalid byte becomes the three bytes EF BF BD; valid sequences are copied unchanged.
      append_utf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace lumetra
