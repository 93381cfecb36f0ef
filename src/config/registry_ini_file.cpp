// registry_ini_file.cpp: section and value access on a key of the settings store.
#include "config/registry_ini_file.h"

#include "common/error.h"

namespace lumetra {

// No damage callback is given, so a damaged store is not reported to anyone.
std::shared_ptr<RegistryStore> default_registry_store() {
  return std::make_shared<RegistryStore>(RegistryStore::default_path());
}

RegistryIniFile::RegistryIniFile(std::shared_ptr<RegistryStore> AStore, std::string_view AKey)
    : store_(std::move(AStore)), base_key_(AKey) {
  // The create_key result is discarded. On a read-only store the key stays missing, and reads fall
  // back to their defaults.
  if (!store_->key_exists(base_key_)) (void)store_->create_key(base_key_);
}

// Example: base "\SOFTWARE\X" with section "Grid1" gives "\SOFTWARE\X\Grid1".
std::string RegistryIniFile::subkey(std::string_view section) const {
  return base_key_ + "\\" + std::string(section);
}

std::string RegistryIniFile::read_string(std::string_view section, std::string_view key,
                                         std::string_view default_value) const {
  const std::optional<RegValue> value = store_->read_value(subkey(section), key);
  if (!value) return std::string(default_value);
  // Only REG_SZ is accepted. Any other stored type is an error rather than a default, so that
  // foreign data is not silently replaced.
  if (value->type != kRegSz) throw Error("Invalid data type for '" + std::string(key) + "'");
  return value->data;
}

void RegistryIniFile::write_string(std::string_view section, std::string_view key,
                                   std::string_view value) {
  const std::string path = subkey(section);
  // The subkey is created only on the first write to a section; reading never creates it.
  if (!store_->key_exists(path) && !store_->create_key(path).ok())
    throw Error("Failed to create key " + std::string(section));
  if (!store_->write_value(path, key, RegValue{kRegSz, std::string(value)}).ok())
    throw Error("Failed to set data for '" + std::string(key) + "'");
}

}  // namespace lumetra
