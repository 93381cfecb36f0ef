// text.h: small text helpers shared by every subsystem. Texts are UTF-8 std::string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// Removes characters with codes 0..32 at both ends (the Delphi Trim rule).
std::string Trim(std::string_view AText);

// AWidth - length copies of AChar followed by AText when AText is shorter than AWidth,
// else the first AWidth characters of AText. Lengths count characters, not bytes.
std::string PadLeft(std::string_view AText, int AWidth, char AChar);

// ASCII-only case folding, enough for switches, keys and host names.
std::string to_lower_ascii(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);
// text with every occurrence of pattern, ASCII letter case ignored, replaced by replacement.
std::string replace_ignore_case(std::string_view text, std::string_view pattern,
                                std::string_view replacement);

// UTF-8 to code points and back. A byte that does not start a valid sequence stands for the
// code point of the same value (as if the text were Latin-1), so no input is ever refused.
std::vector<char32_t> decode_utf8(std::string_view text);
std::string encode_utf8(const std::vector<char32_t>& code_points);
void append_utf8(std::string& out, char32_t code_point);

// True when every byte belongs to a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view text);
// The text with every invalid UTF-8 byte replaced by U+FFFD, safe to print anywhere.
std::string printable_utf8(std::string_view text);

}  // namespace lumetra
