// engine.cpp: start-up and the update run, stage by stage as each stage lands.
#include "app/engine.h"

#include "common/log.h"
#include "common/text.h"

namespace lumetra {
namespace {

struct Switch {
  const char* dash;
  const char* slash;
  bool Engine::*flag;  // null for -log, which sets the log unit's flag
  const char* line;
};

// Checked in this order for every argument; the flag is set before the line is printed, so
// "* Salvando LOG *" is the first line that reaches the update log.
constexpr Switch kSwitches[] = {
    {"-ib", "/ib", &Engine::FIgnorarBackup, "* Ignorando Backup *"},
    {"-p", "/p", &Engine::FPersonalizacao, "* Apenas personalização *"},
    {"-iu", "/iu", &Engine::FIgnorarUsuario, "* Ignorar usuário conectado *"},
    {"-log", "/log", nullptr, "* Salvando LOG *"},
    {"-db", "/db", &Engine::FIgnoraServerRemoto, "* Ignorando bloqueio atualização DB *"},
};

}  // namespace

Engine::Engine(Reporter& reporter, const std::filesystem::path& program_file)
    : FPathSistema(program_file.parent_path() / ""), reporter_(reporter), progress_(reporter) {
  set_update_log_program_folder(FPathSistema);
}

void Engine::FormCreate(const std::vector<std::string>& args) {
  reporter_.clear_lines();
  UpdateLogEnabled = false;
  FDeploy = FIgnorarBackup = FPersonalizacao = FIgnorarUsuario = FIgnoraServerRemoto = false;
  read_switches(args);
  progress_.SetStatus(" ");
}

void Engine::read_switches(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    for (const Switch& s : kSwitches) {
      if (!equals_ignore_case(argument, s.dash) && !equals_ignore_case(argument, s.slash)) continue;
      if (s.flag != nullptr)
        this->*(s.flag) = true;
      else
        UpdateLogEnabled = true;
      progress_.SetStatus(s.line);
    }
  }
}

RunOutcome Engine::cxbAtualizarClick() {
  progress_.FProgressEtapaAtual = 0;
  progress_.FProgressTotalEtapas = 0;
  progress_.SetPercentParcial(0);
  progress_.SetPercentGlobal(0);
  progress_.SetStatus("Iniciando atualização...");
  if (FConexao.empty()) {
    reporter_.show_message(DialogKind::kWarning, "Selecione uma conexão", "");
    return RunOutcome::kRefused;
  }
  // No stage has run, so the run cannot count as a success.
  progress_.SetStatus("Erro na atualização. Verifique as mensagens anteriores.");
  return RunOutcome::kFailed;
}

}  // namespace lumetra
