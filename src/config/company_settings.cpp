// company_settings.cpp: TCustomEmpresa's values; dates in the installation's format.
#include "config/company_settings.h"

#include <ctime>

#include "config/installation_format.h"
#include "config/user_settings.h"

namespace lumetra {
namespace {

constexpr std::string_view kSecaoEmpresa = "Empresa";

// The year of the local clock at each call, so the default dates follow the calendar; tm_year
// counts from 1900.
std::chrono::year current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year(local.tm_year + 1900);
}

}  // namespace

// Every value lives under kChaveQuelmar followed by this user's key name and a backslash.
TCustomEmpresa::TCustomEmpresa(std::string_view AUsuario, std::shared_ptr<RegistryStore> AStore)
    : RegistryIniFile(std::move(AStore),
                      std::string(kChaveQuelmar) + "\\" + std::string(AUsuario) + "\\"),
      FUsuario(AUsuario) {}

// The value is named Empresa like its section; 1 is the default passed to read_integer.
int TCustomEmpresa::GetEmpresaInicio() const { return read_integer(kSecaoEmpresa, "Empresa", 1); }

void TCustomEmpresa::SetEmpresaInicio(int AValue) {
  write_integer(kSecaoEmpresa, "Empresa", AValue);
}

int TCustomEmpresa::GetEstabInicio() const { return read_integer(kSecaoEmpresa, "Estab", 1); }

void TCustomEmpresa::SetEstabInicio(int AValue) { write_integer(kSecaoEmpresa, "Estab", AValue); }

int TCustomEmpresa::GetModo() const { return read_integer(kSecaoEmpresa, "Modo", 0); }

void TCustomEmpresa::SetModo(int AValue) { write_integer(kSecaoEmpresa, "Modo", AValue); }

// A stored text that parse_short_date does not accept gives ADefault.
std::chrono::year_month_day TCustomEmpresa::read_date(std::string_view AName,
                                                      std::chrono::year_month_day ADefault) const {
  // A date another program wrote in some other form is no reason to stop whoever reads it.
  return parse_short_date(read_string(kSecaoEmpresa, AName, "")).value_or(ADefault);
}

std::chrono::year_month_day TCustomEmpresa::GetDataInicial() const {
  // The default is built at each call: January 1 of the current local year.
  return read_date("DataInicial", current_year() / std::chrono::January / 1);
}

void TCustomEmpresa::SetDataInicial(std::chrono::year_month_day AValue) {
  // Stored as text through format_short_date, which read_date parses back with parse_short_date.
  write_string(kSecaoEmpresa, "DataInicial", format_short_date(AValue));
}

std::chrono::year_month_day TCustomEmpresa::GetDataFinal() const {
  // Likewise, December 31 of the current local year.
  return read_date("DataFinal", current_year() / std::chrono::December / 31);
}

void TCustomEmpresa::SetDataFinal(std::chrono::year_month_day AValue) {
  write_string(kSecaoEmpresa, "DataFinal", format_short_date(AValue));
}

}  // namespace lumetra
