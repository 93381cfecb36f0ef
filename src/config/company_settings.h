// company_settings.h: TCustomEmpresa, the company, branch, mode and period an ERP user last
// worked with, under "\SOFTWARE\Tarvion\Quelmar\<user key name>\" in section "Empresa".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "config/registry_ini_file.h"

namespace lumetra {

class TCustomEmpresa : public RegistryIniFile {
 public:
  // AUsuario is the user key name (UsuarioKeyName), e.g. "Usuario0001".
  explicit TCustomEmpresa(std::string_view AUsuario,
                          std::shared_ptr<RegistryStore> AStore = default_registry_store());

  int GetEmpresaInicio() const;  // value "Empresa", default 1
  void SetEmpresaInicio(int AValue);
  int GetEstabInicio() const;  // value "Estab", default 1
  void SetEstabInicio(int AValue);
  int GetModo() const;  // default 0
  void SetModo(int AValue);
  // Stored as dd/mm/yyyy whatever the session's locale. Default, also for a stored text that
  // is not such a date: the first (last) day of the current year.
  std::chrono::year_month_day GetDataInicial() const;
  void SetDataInicial(std::chrono::year_month_day AValue);
  std::chrono::year_month_day GetDataFinal() const;
  void SetDataFinal(std::chrono::year_month_day AValue);

  // Held in memory only.
  int GetEmpresa() const { return FEmpresa; }
  void SetEmpresa(int AValue) { FEmpresa = AValue; }
  int GetEstab() const { return FEstab; }
  void SetEstab(int AValue) { FEstab = AValue; }
  int GetPOSNumber() const { return FPosNumber; }
  void SetPOSNumber(int AValue) { FPosNumber = AValue; }
  bool GetFiltraItem() const { return FFiltraItem; }
  void SetFiltraItem(bool AValue) { FFiltraItem = AValue; }

  const std::string& Usuario() const { return FUsuario; }

 private:
  std::chrono::year_month_day read_date(std::string_view AName,
                                        std::chrono::year_month_day ADefault) const;

  int FPosNumber = 0;
  int FEstab = 0;
  int FEmpresa = 0;
  std::string FUsuario;
  bool FFiltraItem = false;
};

}  // namespace lumetra
