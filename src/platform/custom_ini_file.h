// custom_ini_file.h: CustomIniFile, the common face of the settings file and of the settings
// store key: named sections of named text values, with integers and Booleans stored as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// Decimal text with optional blanks before it and an optional sign; "0x", "0X" or "$" starts
// hexadecimal digits. No value when the text is anything else or does not fit in an int.
std::optional<int> parse_integer(std::string_view text);

class CustomIniFile {
 public:
  virtual ~CustomIniFile() = default;

  // The stored text, or default_value when the section or key is missing. Never throws.
  virtual std::string read_string(std::string_view section, std::string_view key,
                                  std::string_view default_value) const = 0;
  // Stores the text, creating the section when missing. Throws lumetra::Error when the value
  // cannot be stored.
  virtual void write_string(std::string_view section, std::string_view key,
                            std::string_view value) = 0;

  // Missing keys and texts that are not numbers give default_value.
  int read_integer(std::string_view section, std::string_view key, int default_value) const;
  void write_integer(std::string_view section, std::string_view key, int value);
  // Read as an integer with default 1 or 0, true when not 0; written as "1" or "0".
  bool read_bool(std::string_view section, std::string_view key, bool default_value) const;
  void write_bool(std::string_view section, std::string_view key, bool value);
};

}  // namespace lumetra
