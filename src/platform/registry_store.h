// registry_store.h: RegistryStore, the per-user settings store standing in for the
// HKEY_CURRENT_USER registry: keys (paths of names separated by "\") holding typed values,
// kept in a REGEDIT-like text file that every access reads afresh and every change replaces
// atomically. Key and value names match without regard to case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra {

// Value types, numbered as the registry numbers them.
inline constexpr std::uint32_t kRegSz = 1;      // text, UTF-8 here
inline constexpr std::uint32_t kRegBinary = 3;  // bytes
inline constexpr std::uint32_t kRegDword = 4;   // 32 bits, little-endian bytes

struct RegValue {
  std::uint32_t type = kRegSz;
  std::string data;  // kRegSz: the text; every other type: the raw bytes
  bool operator==(const RegValue&) const = default;
};

class RegistryStore {
 public:
  // on_damage receives a description when the file cannot be read or parsed; it is called
  // once, and again only after the file has read cleanly in between.
  explicit RegistryStore(std::filesystem::path file,
                         std::function<void(const std::string&)> on_damage = {});

  // ${XDG_CONFIG_HOME:-$HOME/.config}/Tarvion/Quelmar/registry.reg (a relative
  // XDG_CONFIG_HOME is ignored, as the XDG rules say).
  static std::filesystem::path default_path();

  const std::filesystem::path& path() const { return file_; }
  // From now on every change fails and the file is never written (a command that must leave
  // the operator's settings as they are).
  void set_read_only() { read_only_ = true; }

  // A damaged or unreadable file reads as an empty store.
  bool key_exists(std::string_view key) const;
  std::optional<RegValue> read_value(std::string_view key, std::string_view name) const;

  // Creates the key and every missing key above it; nothing is written when it exists. A
  // failure when the key path is not valid (empty name, line break) or the file cannot be
  // read or written. A file read whole but damaged is first kept aside as "<file>.damaged"
  // and a new one started.
  Status create_key(std::string_view key);
  // Stores the value, creating its key when missing; failures as for create_key.
  Status write_value(std::string_view key, std::string_view name, const RegValue& value);

 private:
  struct Contents;
  Result<Contents> load() const;
  Contents load_quietly() const;
  Result<Contents> load_for_change();
  Status save(const Contents& contents);

  std::filesystem::path file_;
  std::function<void(const std::string&)> on_damage_;
  mutable bool damage_reported_ = false;
  bool read_only_ = false;
};

}  // namespace lumetra
