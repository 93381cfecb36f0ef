// grid_settings.h: TCustomPesquisa, the column and sort order of each search grid of an ERP
// user, under "\SOFTWARE\Tarvion\Quelmar\<user key name>\Pesquisa", one section per grid.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/registry_ini_file.h"

namespace lumetra {

class TCustomPesquisa : public RegistryIniFile {
 public:
  // AUsuario is the user key name (UsuarioKeyName), e.g. "Usuario0001".
  explicit TCustomPesquisa(std::string_view AUsuario,
                           std::shared_ptr<RegistryStore> AStore = default_registry_store());

  std::string GetColumn(std::string_view AName) const;  // default empty
  void SetColumn(std::string_view AName, std::string_view AValue);
  int GetSortOrder(std::string_view AName) const;  // default 1
  void SetSortOrder(std::string_view AName, int AValue);
  int GetSortType(std::string_view AName) const;  // default 0
  void SetSortType(std::string_view AName, int AValue);
};

}  // namespace lumetra
