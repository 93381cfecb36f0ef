// url_encoding.cpp: percent_encode_url.
#include "updateserver/url_encoding.h"

namespace lumetra {
namespace {

// These are encoded anywhere in the URL; '+' is decided separately because it depends on the
// position.
constexpr std::string_view kAlwaysEncoded = "*<>#%\"{}|\\^[]`";

// Bytes 0 to 32 (space included) and 128 to 255 are always encoded.
bool needs_encoding(unsigned char byte, bool in_query) {
  if (byte <= 32 || byte >= 128) return true;
  if (byte == '+') return !in_query;
  return kAlwaysEncoded.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

// in_query is set only after the '?' is copied, so "a+b?c+d" gives "a%2Bb?c+d".
std::string percent_encode_url(std::string_view url) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(url.size());
  bool in_query = false;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, in_query)) {
      encoded += '%';
      // High nibble first: a space, 0x20, becomes "%20".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
    if (c == '?') in_query = true;
  }
  return encoded;
}

}  // namespace lumetra
