// custom_config.cpp: creation of the configuration facade and its objects.
#include "config/custom_config.h"

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "config/config_folder.h"

namespace lumetra {

// reporter_ is declared before store_, so it is already set when the lambda copies it. Reordering
// those two member declarations would capture an unset pointer.
TCustomConfig::TCustomConfig(std::string_view APath, bool ADlgFileExists, Reporter& AReporter,
                             bool AReadOnly)
    : reporter_(&AReporter),
      store_(std::make_shared<RegistryStore>(
          RegistryStore::default_path(), [reporter = reporter_](const std::string& problem) {
            reporter->show_message(DialogKind::kWarning,
                                   std::string(kMensagemRegistroDanificado) + problem, "");
          })) {
  // Must come before any RegistryIniFile is built, because their constructors create base keys in
  // the store.
  if (AReadOnly) store_->set_read_only();
  std::error_code error;
  // A failed existence check only fills error, so it counts as a missing file.
  if (std::filesystem::exists(IniFileName(APath), error)) {
    FPath = APath;
    FIsActive = true;
    FConexao = std::make_unique<TConexao>(IniFileName(FPath));
    FSystem = std::make_unique<TSystem>(IniFileName(FPath));
    FUsuario = std::make_unique<TUsuario>(store_);
    // Computed once so that Empresa and Pesquisa use the same user key name. FUsuario must already
    // exist here.
    const std::string usuario = FUsuario->UsuarioKey();
    FEmpresa = std::make_unique<TCustomEmpresa>(usuario, store_);
    FPesquisa = std::make_unique<TCustomPesquisa>(usuario, store_);
  } else if (ADlgFileExists) {
    reporter_->show_message(DialogKind::kError, kMensagemConfigNaoEncontrada, "");
  }
}

TCustomConfig::~TCustomConfig() {
  // Freed in the order the Quelmar programs free them.
  FConexao.reset();
  FSystem.reset();
  FUsuario.reset();
  FEmpresa.reset();
  FPesquisa.reset();
}

// Created on first use even when inactive. Then FPath is empty, so IniFileName("") opens the
// settings file in the program's folder.
TConexao& TCustomConfig::Conexao() {
  if (!FConexao) FConexao = std::make_unique<TConexao>(IniFileName(FPath));
  return *FConexao;
}

TSystem& TCustomConfig::Sistema() {
  if (!FSystem) FSystem = std::make_unique<TSystem>(IniFileName(FPath));
  return *FSystem;
}

TUsuario& TCustomConfig::Usuario() {
  if (!FUsuario) FUsuario = std::make_unique<TUsuario>(store_);
  return *FUsuario;
}

TCustomEmpresa& TCustomConfig::Empresa() {
  // Usuario() is called first, which creates FUsuario if needed and supplies its key name.
  if (!FEmpresa) FEmpresa = std::make_unique<TCustomEmpresa>(Usuario().UsuarioKey(), store_);
  return *FEmpresa;
}

TCustomPesquisa& TCustomConfig::Pesquisa() {
  if (!FPesquisa) FPesquisa = std::make_unique<TCustomPesquisa>(Usuario().UsuarioKey(), store_);
  return *FPesquisa;
}

// Each old object is destroyed before its replacement is built on the same key path, so the two
// never exist at once.
void TCustomConfig::ReiniciaEmpresa(int ACodigoUsuario) {
  const std::string usuario = UsuarioKeyName(ACodigoUsuario);
  FEmpresa.reset();
  FEmpresa = std::make_unique<TCustomEmpresa>(usuario, store_);
  FPesquisa.reset();
  FPesquisa = std::make_unique<TCustomPesquisa>(usuario, store_);
}

// A second call while Config exists ignores APath, ADlgFileExists and AReadOnly, and only reports
// IsActive.
bool Init_Config(std::string_view APath, bool ADlgFileExists, Reporter& AReporter, bool AReadOnly) {
  WriteLogEntry("TCustomConfig", "Inicializar configuração: Init_Config: " + std::string(APath),
                ltInfo, false);
  if (!Config)
    Config = std::make_unique<TCustomConfig>(APath, ADlgFileExists, AReporter, AReadOnly);
  // An inactive Config is freed, so a later call tries again with new arguments.
  if (!Config->IsActive()) {
    Config.reset();
    return false;
  }
  return true;
}

}  // namespace lumetra
