// custom_config.h: TCustomConfig, the one way to every persistent setting, and the global
// Config that holds it from start-up to the end of the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/reporter.h"
#include "config/connection_profiles.h"
#include "config/system_settings.h"

namespace lumetra {

inline constexpr std::string_view kMensagemConfigNaoEncontrada =
    "O Arquivo de configuração do sistema não foi encontrado";

class TCustomConfig {
 public:
  // Active when IniFileName(APath) exists. Otherwise holds nothing and, when ADlgFileExists,
  // shows kMensagemConfigNaoEncontrada as an error dialog through AReporter. AReporter must
  // outlive the object.
  TCustomConfig(std::string_view APath, bool ADlgFileExists, Reporter& AReporter);
  ~TCustomConfig();
  TCustomConfig(const TCustomConfig&) = delete;
  TCustomConfig& operator=(const TCustomConfig&) = delete;

  bool IsActive() const { return FIsActive; }

  // The owned objects, opened on IniFileName of the stored path when first used.
  TConexao& Conexao();
  TSystem& Sistema();

 private:
  bool FIsActive = false;
  std::unique_ptr<TConexao> FConexao;
  std::unique_ptr<TSystem> FSystem;
  std::string FPath;
  Reporter* reporter_;
};

// Set by Init_Config while the settings file exists; unset otherwise.
inline std::unique_ptr<TCustomConfig> Config;

// Writes the start to the general log, creates Config for APath when it is unset and frees it
// again when inactive; returns whether Config is active. A call while Config is alive only
// answers. AReporter shows the missing-file message and must outlive Config.
bool Init_Config(std::string_view APath, bool ADlgFileExists, Reporter& AReporter);

}  // namespace lumetra
