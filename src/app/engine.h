// engine.h: the UI-free half of the main window: the run state (program folder, selected
// profile, start-up switches, step counters) and the start-up and update-run operations.
// Front ends show what it reports and forward the operator's clicks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/reporter.h"

namespace lumetra {

// How an update run ended, for front ends that must tell a caller (the headless exit status).
enum class RunOutcome {
  kSucceeded,      // "Atualização concluída com sucesso."
  kFailed,         // "Erro na atualização. Verifique as mensagens anteriores."
  kRefused,        // stopped before the run: no profile, Quelmar open, a box that cannot be ticked
  kServerInactive  // the update server does not accept updates now
};

class Engine {
 public:
  // program_file is the running executable; its folder is the program folder.
  Engine(Reporter& reporter, const std::filesystem::path& program_file);

  // The start-up sequence. args is the whole command line, the program path first.
  void FormCreate(const std::vector<std::string>& args);
  // One update run, from the "&Atualizar" button to its summary line.
  RunOutcome cxbAtualizarClick();

  Progress& progress() { return progress_; }

  std::filesystem::path FPathSistema;  // the program folder, with a trailing separator
  std::string FConexao;                // the selected profile; empty until one is selected
  bool FDeploy = false;
  bool FIgnorarBackup = false;
  bool FPersonalizacao = false;
  bool FIgnorarUsuario = false;
  bool FIgnoraServerRemoto = false;

 private:
  void read_switches(const std::vector<std::string>& args);

  Reporter& reporter_;
  Progress progress_;
};

}  // namespace lumetra
