// scramble.h: EncodeText and DecodeText, the reversible per-character scrambling shared with
// the Quelmar programs (the stored user password, the fixed database password, the control
// database's backup dump).
//
// A character is a UTF-16 code unit, as on the programs that wrote the data: a code point
// above U+FFFF counts as its two surrogates. Each character keeps only its low 8 bits and
// moves by the shift, so texts of codes below 256 - shift come back whole; codes 249..255
// encode past 255, and DecodeText of a character whose low 8 bits are below the shift wraps to
// the top of the 16-bit range (U+FFF9..U+FFFF). The result is UTF-8 and has one character
// for each character of the input. A byte that is not valid UTF-8 counts as the character
// of the same code.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumetra {

inline constexpr int kScrambleShift = 7;

std::string EncodeText(std::string_view AText);
std::string DecodeText(std::string_view AText);

// The same scrambling for files, byte by byte: each byte moves by the shift modulo 256, as
// EncodeText moves the character of that code and the low 8 bits are kept. Line breaks move
// like any other byte, so every byte value comes back and no byte is mistaken for a line end.
void scramble_bytes(std::span<char> bytes);
void unscramble_bytes(std::span<char> bytes);

}  // namespace lumetra
