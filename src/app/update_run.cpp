// update_run.cpp: the update run of the "&Atualizar" button: its guards, the step plan and the
// stages in their fixed order. Every error a stage raises is caught here, so nothing a server
// or a file sends can end the program; the run then ends with its error line.
#include <exception>

#include "app/engine.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "dbupdate/database_update.h"
#include "files/essential_files.h"
#include "files/package_install.h"
#include "platform/window_search.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

constexpr const char* kSuccessLine = "Atualização concluída com sucesso.";
constexpr const char* kFailureLine = "Erro na atualização. Verifique as mensagens anteriores.";

// The outcome of the stages that ran: a success only when at least one ran and none failed.
class Outcome {
 public:
  void add(bool stage_succeeded) {
    ran_ = true;
    failed_ = failed_ || !stage_succeeded;
  }
  bool succeeded() const { return ran_ && !failed_; }

 private:
  bool ran_ = false;
  bool failed_ = false;
};

// Holds a flag up for as long as it lives, whichever way the run returns.
class RaisedFlag {
 public:
  explicit RaisedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RaisedFlag() { flag_ = false; }
  RaisedFlag(const RaisedFlag&) = delete;
  RaisedFlag& operator=(const RaisedFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

bool Engine::CheckServidorAtualizacaoAtivo(const std::string&) {
  const bool active = UpdateServer->UpdateActive();
  if (UpdateServer->LastCode() != 200) progress_.SetStatus(UpdateServer->LastMessage());
  return active;
}

RunOutcome Engine::cxbAtualizarClick() {
  const RaisedFlag running(running_);
  progress_.FProgressEtapaAtual = 0;
  progress_.FProgressTotalEtapas = 0;
  progress_.SetPercentParcial(0);
  progress_.SetPercentGlobal(0);
  progress_.SetStatus("Iniciando atualização...");
  if (FConexao.empty()) {
    front_end_.show_message(DialogKind::kWarning, "Selecione uma conexão", "");
    return RunOutcome::kRefused;
  }
  const std::string AConexao = FConexao;
  if (top_level_window_exists("Quelmar.")) {
    front_end_.show_message(DialogKind::kWarning,
                            "Encerre o Quelmar antes de continuar com a atualização do sistema.",
                            "");
    return RunOutcome::kRefused;
  }
  set_all_run_controls(false);

  bool server_inactive = false;
  bool succeeded = false;
  try {
    succeeded = run_stages(AConexao, server_inactive);
  } catch (const std::exception& e) {
    progress_.SetStatus(e.what());
  } catch (const RunStopped& stopped) {
    // Every line reaches the update log too, so the log tells where the run was left.
    progress_.SetStatus("Atualização interrompida " + stopped.where +
                        ". Execute a atualização novamente para continuar de onde parou.");
    set_all_run_controls(true);
    return RunOutcome::kInterrupted;
  }
  if (server_inactive) return RunOutcome::kServerInactive;

  set_all_run_controls(true);
  if (!succeeded) {
    progress_.SetStatus(kFailureLine);
    return RunOutcome::kFailed;
  }
  progress_.SetPercentGlobal(100);
  progress_.SetPercentParcial(100);
  progress_.SetStatus(kSuccessLine);
  return RunOutcome::kSucceeded;
}

bool Engine::run_stages(const std::string& AConexao, bool& server_inactive) {
  const bool schemas = checked(Box::cxcbSchemasNFe) || checked(Box::cxcbSchemasNFSe);
  EssentialFiles essential_files(progress_, FPathSistema);
  if (!essential_files.CheckEssentialFiles(schemas)) {
    // A download the stop cut short failed the stage; the run stops as asked.
    stop_point("nos arquivos essenciais");
    return false;
  }

  if (!CheckServidorAtualizacaoAtivo(AConexao)) {
    progress_.SetStatus("Servidor de atualização não está ativo");
    server_inactive = true;
    return false;
  }
  const std::string available = UpdateServer->maxVersao();
  plan_steps(available);

  stop_point("antes de verificar o banco de dados");
  if (!connections_.CheckDatabase(AConexao, true)) return false;
  if (checked(Box::cxcbAtualizaBancoDados))
    progress_.ShowSection("BANCO DE DADOS", "Atualizando banco de dados...");
  progress_.SetStatus("Verificando versão do banco de dados");
  std::string registro;
  std::string versao_db;
  if (!connections_.ReadRegistroVersao(AConexao, registro, versao_db)) return false;
  progress_.SetStatus("Versão do banco de dados: " + versao_db);

  Outcome outcome;
  bool go_on = true;
  if (checked(Box::cxcbAtualizaBancoDados)) {
    DatabaseUpdate database_update(progress_, connections_, FPathSistema,
                                   {FIgnorarUsuario, FIgnorarBackup, FPersonalizacao});
    go_on = database_update.AtualizaBancoDadosApi(AConexao, registro, versao_db, available);
    if (go_on) {
      (void)connections_.ReadRegistroVersao(AConexao, registro, versao_db);
      progress_.WriteUpdateLog("Versão do banco de dados: " + versao_db);
      try {
        if (!UpdateServer->Atualizado(registro, versao_db) && UpdateServer->LastCode() != 200)
          progress_.SetStatus(Trim(UpdateServer->LastMessage()));
      } catch (const std::exception&) {
        progress_.SetStatus("Erro ao registrar sua atualização");
        progress_.SetStatus("Refaça a atualização");
      }
    }
    outcome.add(go_on);
  }

  stop_point("depois da etapa do banco de dados, antes dos programas");
  PackageInstaller packages(progress_, FPathSistema);
  const bool programs = !available.empty() && go_on;
  if (programs && (checked(Box::cxcbAtualizaPrograma) || checked(Box::cxcbAtualizaPDV)))
    progress_.ShowSection("PROGRAMAS", "Atualizando programas...");
  if (programs && checked(Box::cxcbAtualizaPrograma))
    outcome.add(packages.AtualizaPrograma(AConexao, versao_db));
  if (programs && checked(Box::cxcbAtualizaPDV)) outcome.add(packages.AtualizaPDV(versao_db));
  stop_point("antes dos schemas");
  if (go_on && schemas) progress_.ShowSection("SCHEMAS", "Atualizando schemas...");
  if (go_on && checked(Box::cxcbSchemasNFe)) outcome.add(packages.AtualizaSchemasNFe());
  if (go_on && checked(Box::cxcbSchemasNFSe)) {
    const bool nfse = packages.AtualizaSchemasNFSe();
    outcome.add(nfse);
    if (nfse) outcome.add(packages.AtualizaLogoNFSe());
  }
  return outcome.succeeded();
}

void Engine::plan_steps(const std::string& available_version) {
  progress_.FProgressTotalEtapas = 0;
  // The first database version takes 3 steps, the personalization 10 more.
  if (checked(Box::cxcbAtualizaBancoDados)) progress_.AddEtapas(FPersonalizacao ? 10 : 13);
  if (checked(Box::cxcbAtualizaPrograma) && !available_version.empty()) progress_.AddEtapas(4);
  if (checked(Box::cxcbAtualizaPDV) && !available_version.empty()) progress_.AddEtapas(4);
  if (checked(Box::cxcbSchemasNFe)) progress_.AddEtapas(3);
  if (checked(Box::cxcbSchemasNFSe)) {
    progress_.AddEtapas(3);
    progress_.AddEtapas(3);
  }
  if (progress_.FProgressTotalEtapas <= 0) progress_.FProgressTotalEtapas = 1;
}

void Engine::set_all_run_controls(bool enabled) {
  for (std::size_t i = 0; i < kControlCount; ++i) set_enabled(static_cast<Control>(i), enabled);
}

}  // namespace lumetra
