// custom_config.cpp: creation of the configuration facade and its objects.
#include "config/custom_config.h"

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "config/config_folder.h"

namespace lumetra {

TCustomConfig::TCustomConfig(std::string_view APath, bool ADlgFileExists, Reporter& AReporter)
    : reporter_(&AReporter) {
  std::error_code error;
  if (std::filesystem::exists(IniFileName(APath), error)) {
    FPath = APath;
    FIsActive = true;
    FConexao = std::make_unique<TConexao>(IniFileName(FPath));
    FSystem = std::make_unique<TSystem>(IniFileName(FPath));
  } else if (ADlgFileExists) {
    reporter_->show_message(DialogKind::kError, kMensagemConfigNaoEncontrada, "");
  }
}

TCustomConfig::~TCustomConfig() {
  // Freed in the order the Quelmar programs free them.
  FConexao.reset();
  FSystem.reset();
}

TConexao& TCustomConfig::Conexao() {
  if (!FConexao) FConexao = std::make_unique<TConexao>(IniFileName(FPath));
  return *FConexao;
}

TSystem& TCustomConfig::Sistema() {
  if (!FSystem) FSystem = std::make_unique<TSystem>(IniFileName(FPath));
  return *FSystem;
}

bool Init_Config(std::string_view APath, bool ADlgFileExists, Reporter& AReporter) {
  WriteLogEntry("TCustomConfig", "Inicializar configuração: Init_Config: " + std::string(APath),
                ltInfo, false);
  if (!Config) Config = std::make_unique<TCustomConfig>(APath, ADlgFileExists, AReporter);
  if (!Config->IsActive()) {
    Config.reset();
    return false;
  }
  return true;
}

}  // namespace lumetra
