// update_run.cpp: the update run of the "&Atualizar" button: its guards, the step plan and the
// stages in their fixed order. Every error a stage raises is caught here, so nothing a server
// or a file sends can end the program; the run then ends with its error line.
#include <exception>

#include "app/engine.h"
#include "app/headless.h"
#include "app/run_record.h"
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
  RunRecord record{record_time_now(), "", "em andamento", -1};
  write_run_record(FPathSistema, record);
  const RunOutcome outcome = update_run();
  record.fim = record_time_now();
  record.resultado = outcome == RunOutcome::kSucceeded ? "sucesso"
                     : outcome == RunOutcome::kFailed  ? "falha"
                                                       : "recusada";
  record.saida = headless_exit_status(outcome);
  write_run_record(FPathSistema, record);
  return outcome;
}

RunOutcome Engine::update_run() {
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
  if (!stage("essential_files", [&] { return essential_files.CheckEssentialFiles(schemas); }))
    return false;

  if (!CheckServidorAtualizacaoAtivo(AConexao)) {
    progress_.SetStatus("Servidor de atualização não está ativo");
    server_inactive = true;
    return false;
  }
  const std::string available = UpdateServer->maxVersao();
  plan_steps(available);

  if (!connections_.CheckDatabase(AConexao, true)) return false;
  if (checked(Box::cxcbAtualizaBancoDados))
    progress_.ShowSection("BANCO DE DADOS", "Atualizando banco de dados...");
  progress_.SetStatus("Verificando versão do banco de dados");
  std::string registro;
  std::string versao_db;
  if (!connections_.ReadRegistroVersao(AConexao, registro, versao_db)) return false;
  progress_.SetStatus("Versão do banco de dados: " + versao_db);
  if (observer_) observer_->database_version_read(versao_db);

  Outcome outcome;
  bool go_on = true;
  if (checked(Box::cxcbAtualizaBancoDados)) {
    DatabaseUpdate database_update(progress_, connections_, FPathSistema,
                                   {FIgnorarUsuario, FIgnorarBackup, FPersonalizacao});
    go_on = stage("database", [&] {
      return database_update.AtualizaBancoDadosApi(AConexao, registro, versao_db, available);
    });
    if (go_on) {
      if (connections_.ReadRegistroVersao(AConexao, registro, versao_db) && observer_)
        observer_->database_version_read(versao_db);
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

  PackageInstaller packages(progress_, FPathSistema);
  const bool programs = !available.empty() && go_on;
  if (programs && (checked(Box::cxcbAtualizaPrograma) || checked(Box::cxcbAtualizaPDV)))
    progress_.ShowSection("PROGRAMAS", "Atualizando programas...");
  if (programs && checked(Box::cxcbAtualizaPrograma))
    outcome.add(stage("program", [&] { return packages.AtualizaPrograma(AConexao, versao_db); }));
  if (programs && checked(Box::cxcbAtualizaPDV))
    outcome.add(stage("pdv", [&] { return packages.AtualizaPDV(versao_db); }));
  if (go_on && schemas) progress_.ShowSection("SCHEMAS", "Atualizando schemas...");
  if (go_on && checked(Box::cxcbSchemasNFe))
    outcome.add(stage("nfe", [&] { return packages.AtualizaSchemasNFe(); }));
  if (go_on && checked(Box::cxcbSchemasNFSe)) {
    const bool nfse = stage("nfse", [&] { return packages.AtualizaSchemasNFSe(); });
    outcome.add(nfse);
    if (nfse) outcome.add(stage("nfse_logo", [&] { return packages.AtualizaLogoNFSe(); }));
  }
  return outcome.succeeded();
}

bool Engine::stage(std::string_view name, const std::function<bool()>& run) {
  if (observer_) observer_->stage_started(name);
  const bool succeeded = run();
  if (observer_) observer_->stage_ended(name, succeeded);
  return succeeded;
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
