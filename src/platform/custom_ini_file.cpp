// custom_ini_file.cpp: the typed reads and writes shared by every settings file.
#include "platform/custom_ini_file.h"

#include <climits>
#include <string>

namespace lumetra {

// Reads blanks, then one sign, then an optional base prefix, then digits to the end: trailing
// blanks or any other character give no value, so "12 " fails while " -0x1F" gives -31.
std::optional<int> parse_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  // Nothing after the sign or prefix, as in "", "-" or "0x", is no number.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Stopping at INT_MAX + 1 keeps a long run of digits from overflowing long long, yet lets
    // "-2147483648" reach the sign below.
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Only the negative side may use that extra one: "2147483648" fails here.
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

int CustomIniFile::read_integer(std::string_view section, std::string_view key,
                                int default_value) const {
  // An empty default makes a missing key unparsable, so it too gives default_value.
  return parse_integer(read_string(section, key, "")).value_or(default_value);
}

void CustomIniFile::write_integer(std::string_view section, std::string_view key, int value) {
  write_string(section, key, std::to_string(value));
}

bool CustomIniFile::read_bool(std::string_view section, std::string_view key,
                              bool default_value) const {
  return read_integer(section, key, default_value ? 1 : 0) != 0;
}

void CustomIniFile::write_bool(std::string_view section, std::string_view key, bool value) {
  write_string(section, key, value ? "1" : "0");
}

}  // namespace lumetra
