// grid_settings.cpp: TCustomPesquisa's three values per grid.
#include "config/grid_settings.h"

#include "config/user_settings.h"

namespace lumetra {

// Example: AUsuario "Usuario0001" gives kChaveQuelmar followed by "\Usuario0001\Pesquisa". Each
// grid name then becomes a subkey below that.
TCustomPesquisa::TCustomPesquisa(std::string_view AUsuario, std::shared_ptr<RegistryStore> AStore)
    : RegistryIniFile(std::move(AStore),
                      std::string(kChaveQuelmar) + "\\" + std::string(AUsuario) + "\\Pesquisa") {}

std::string TCustomPesquisa::GetColumn(std::string_view AName) const {
  return read_string(AName, "Column", "");
}

void TCustomPesquisa::SetColumn(std::string_view AName, std::string_view AValue) {
  write_string(AName, "Column", AValue);
}

// With no stored value the grid reads as 1, not 0. Only the shown default separates this from
// SortType.
int TCustomPesquisa::GetSortOrder(std::string_view AName) const {
  return read_integer(AName, "SortOrder", 1);
}

void TCustomPesquisa::SetSortOrder(std::string_view AName, int AValue) {
  write_integer(AName, "SortOrder", AValue);
}

// Stored as text like every RegistryIniFile value, and read back as an integer.
int TCustomPesquisa::GetSortType(std::string_view AName) const {
  return read_integer(AName, "SortType", 0);
}

void TCustomPesquisa::SetSortType(std::string_view AName, int AValue) {
  write_integer(AName, "SortType", AValue);
}

}  // namespace lumetra
