// custom_config.h: TCustomConfig, the one way to every persistent setting, and the global
// Config that holds it from start-up to the end of the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/reporter.h"
#include "config/company_settings.h"
#include "config/connection_profiles.h"
#include "config/grid_settings.h"
#include "config/system_settings.h"
#include "config/user_settings.h"
#include "platform/registry_store.h"

namespace lumetra {

inline constexpr std::string_view kMensagemConfigNaoEncontrada =
    "O Arquivo de configuração do sistema não foi encontrado";
// Shown once, followed by the problem, when the per-user settings store cannot be read.
inline constexpr std::string_view kMensagemRegistroDanificado =
    "As configurações do usuário estão danificadas e foram ignoradas: ";

class TCustomConfig {
 public:
  // Active when IniFileName(APath) exists: then the profile and system objects are opened on
  // it and the three per-user objects created, which creates their base keys in the store.
  // Otherwise holds nothing and, when ADlgFileExists, shows kMensagemConfigNaoEncontrada as an
  // error dialog through AReporter. A damaged store is reported once through AReporter as a
  // warning. AReporter must outlive the object. With AReadOnly the per-user settings store is
  // never written: its base keys are not created and every change to it fails.
  TCustomConfig(std::string_view APath, bool ADlgFileExists, Reporter& AReporter,
                bool AReadOnly = false);
  ~TCustomConfig();
  TCustomConfig(const TCustomConfig&) = delete;
  TCustomConfig& operator=(const TCustomConfig&) = delete;

  bool IsActive() const { return FIsActive; }

  // The owned objects, opened on IniFileName of the stored path when first used.
  TConexao& Conexao();
  TSystem& Sistema();
  // The per-user objects, created when first used; Empresa and Pesquisa for the user key name
  // of the current Usuario's UsuarioCodigo.
  TUsuario& Usuario();
  TCustomEmpresa& Empresa();
  TCustomPesquisa& Pesquisa();

  // Recreates Empresa and Pesquisa for the ERP user ACodigoUsuario.
  void ReiniciaEmpresa(int ACodigoUsuario);

 private:
  bool FIsActive = false;
  std::unique_ptr<TConexao> FConexao;
  std::unique_ptr<TSystem> FSystem;
  std::unique_ptr<TUsuario> FUsuario;
  std::unique_ptr<TCustomEmpresa> FEmpresa;
  std::unique_ptr<TCustomPesquisa> FPesquisa;
  std::string FPath;
  Reporter* reporter_;
  std::shared_ptr<RegistryStore> store_;
};

// Set by Init_Config while the settings file exists; unset otherwise.
inline std::unique_ptr<TCustomConfig> Config;

// Writes the start to the general log, creates Config for APath when it is unset and frees it
// again when inactive; returns whether Config is active. A call while Config is alive only
// answers. AReporter shows the missing-file message and must outlive Config.
bool Init_Config(std::string_view APath, bool ADlgFileExists, Reporter& AReporter,
                 bool AReadOnly = false);

}  // namespace lumetra
