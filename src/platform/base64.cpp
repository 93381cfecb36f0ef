// base64.cpp: decode_base64. Written out rather than taken from OpenSSL, whose decoder takes
// "-" as the end of the text and reports success for what came before it.
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace lumetra {
namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> make_alphabet() {
  std::array<int, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}

constexpr std::array<int, 256> kValues = make_alphabet();

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  const Failure invalid{0, "Invalid base64 text"};
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // characters of the current group
  int padding = 0;  // "=" seen; only more "=" may follow
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // "=" stands for the last one or two characters of a group, never for more.
      if (filled < 2) return invalid;
      ++padding;
    } else {
      const int value = kValues[static_cast<unsigned char>(c)];
      if (value == kNotInAlphabet || padding > 0) return invalid;
      group |= static_cast<std::uint32_t>(value) << (6 * (3 - filled));
    }
    if (++filled < 4) continue;
    bytes += static_cast<char>(group >> 16);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    if (padding > 0) padding = 3;  // a finished padded group ends the text
    group = 0;
    filled = 0;
  }
  if (filled != 0) return invalid;
  return bytes;
}

}  // namespace lumetra
