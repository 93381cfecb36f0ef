// registry_ini_file.h: RegistryIniFile, one key of the per-user settings store presented like
// a settings file: a section is a subkey path below the base key and a key is a value name in
// it. Every value is written as text (REG_SZ).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/custom_ini_file.h"
#include "platform/registry_store.h"

namespace lumetra {

// The store of the current user at its usual place, with nobody told about damage.
std::shared_ptr<RegistryStore> default_registry_store();

class RegistryIniFile : public CustomIniFile {
 public:
  // Opens the base key AKey (e.g. "\SOFTWARE\Tarvion\Quelmar"), creating it when missing; a
  // store that cannot be written leaves it missing and every read gives its default.
  RegistryIniFile(std::shared_ptr<RegistryStore> AStore, std::string_view AKey);

  // A missing subkey or value gives default_value. Throws lumetra::Error "Invalid data type
  // for '<key>'" when the value is stored with a type other than REG_SZ.
  std::string read_string(std::string_view section, std::string_view key,
                          std::string_view default_value) const override;
  // Creates the subkey when missing. Throws lumetra::Error "Failed to create key <section>"
  // when it cannot be created and "Failed to set data for '<key>'" when the value cannot be
  // written.
  void write_string(std::string_view section, std::string_view key,
                    std::string_view value) override;

 private:
  std::string subkey(std::string_view section) const;

  std::shared_ptr<RegistryStore> store_;
  std::string base_key_;
};

}  // namespace lumetra
