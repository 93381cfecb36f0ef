// ini_file.h: IniFile, a settings file read and written by the Windows private-profile rules.
// Nothing is cached: every read and every write goes to the file, so a change made by another
// program is seen at the next read, unless the reader asked to hold the contents. Writes replace
// the file atomically and keep every line they do not touch (comments, blank lines, unknown
// content, line ends) byte for byte. Texts are UTF-8. A file that is not valid UTF-8 was written by
// a Windows program in its code page: it is read as Windows-1252 and written back in it; a UTF-8
// file, or a new one, stays UTF-8.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/custom_ini_file.h"

namespace lumetra {

// The longest value handed back, in UTF-16 code units, as the Windows profile functions do.
inline constexpr std::size_t kMaxIniValueLength = 2047;

struct IniDocument;

class IniFile : public CustomIniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // From now on this object's reads answer from the file as it is now, read once: values that
  // belong together (a connection profile) then come from one version of the file, for the
  // price of one read. A write or an erase through this object goes to the file and ends the
  // hold; other objects on the same file are not affected.
  void hold_contents();

  // Section and key names match without regard to case; of duplicate sections or keys the
  // first one counts. Surrounding blanks and one pair of enclosing quotes are removed from the
  // value, which is cut to kMaxIniValueLength. A missing or unreadable file gives the default.
  std::string read_string(std::string_view section, std::string_view key,
                          std::string_view default_value) const override;
  // Replaces the value of an existing key in place; a new key goes after the last key of its
  // section, a new section at the end of the file. Throws lumetra::Error "Unable to write to
  // <path>" when the file cannot be written, and an error naming the problem when the section
  // name (line break, "]"), key (line break, "=", leading "[" or ";") or value (line break)
  // would corrupt the file, or holds a character that a Windows-1252 file cannot hold; nothing
  // is written then.
  void write_string(std::string_view section, std::string_view key,
                    std::string_view value) override;

  // Section names in file order, each name once (first spelling), empty names left out.
  std::vector<std::string> read_sections() const;
  bool value_exists(std::string_view section, std::string_view key) const;
  // Removes every section of that name with all its lines; no write when there is none.
  void erase_section(std::string_view section);

 private:
  std::shared_ptr<const IniDocument> contents() const;

  std::filesystem::path path_;
  std::shared_ptr<const IniDocument> held_;  // the held contents, or null: read the file
};

}  // namespace lumetra
