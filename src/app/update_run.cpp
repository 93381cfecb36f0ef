// update_run.cpp: the update run of the "&Atualizar" button: its guards, the step plan and the
// stages in their fixed order. Every error a stage raises is caught here, so nothing a server
// or a file sends can end the program; the run then ends with its error line.
#include <algorithm>
#include <exception>

#include "app/engine.h"
#include "app/exit_status.h"
#include "app/quelmar_window.h"
#include "app/run_record.h"
#include "common/log.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "database/connection_profile.h"
#include "dbupdate/backup.h"
#include "dbupdate/backup_retention.h"
#include "dbupdate/database_update.h"
#include "dbupdate/restore_mark.h"
#include "files/essential_files.h"
#include "files/package_install.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

constexpr const char* kSuccessLine = "Atualização concluída com sucesso.";
constexpr const char* kFailureLine = "Erro na atualização. Verifique as mensagens anteriores.";
constexpr const char* kChecksOnlyLine =
    "Verificação concluída: nenhuma caixa marcada, nada foi atualizado.";

// The outcome of the stages that ran: a success only when at least one ran and none failed.
// Each stage's result also goes to the run's summary.
class Outcome {
 public:
  explicit Outcome(RunSummary& summary) : summary_(summary) {}
  void add(const char* stage, bool stage_succeeded) {
    summary_.add_stage(stage, stage_succeeded);
    ran_ = true;
    failed_ = failed_ || !stage_succeeded;
  }
  bool succeeded() const { return ran_ && !failed_; }

 private:
  RunSummary& summary_;
  bool ran_ = false;
  bool failed_ = false;
};

// A check before the stages that failed, for the summary; always false.
bool failed_check(RunSummary& summary, const char* check) {
  summary.add_stage(check, false);
  return false;
}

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
  const ServerReply<bool> active = UpdateServer->UpdateActive();
  if (!active.ok()) progress_.SetStatus(active.failure());
  return active.ok() && active.value();
}

RunOutcome Engine::cxbAtualizarClick() {
  RunRecord record{record_time_now(), "", "em andamento", -1};
  write_run_record(FPathSistema, record);
  const RunOutcome outcome = update_run();
  record.fim = record_time_now();
  record.resultado = outcome == RunOutcome::kSucceeded     ? "sucesso"
                     : outcome == RunOutcome::kFailed      ? "falha"
                     : outcome == RunOutcome::kInterrupted ? "interrompida"
                                                           : "recusada";
  record.saida = run_exit_status(outcome);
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
  if (quelmar_is_open()) {
    front_end_.show_message(DialogKind::kWarning,
                            "Encerre o Quelmar antes de continuar com a atualização do sistema.",
                            "");
    return RunOutcome::kRefused;
  }
  // A blank name would be offered for creation and then fail without a word of why.
  if (const std::string missing = blank_database_names(AConexao); !missing.empty()) {
    front_end_.show_message(DialogKind::kWarning, missing, "");
    return RunOutcome::kRefused;
  }
  // Before anything changes: a restore cut short left databases that are not whole.
  if (const std::optional<RestoreMark> mark = unfinished_restore(AConexao)) {
    front_end_.show_message(DialogKind::kWarning, restore_mark_line(*mark), "");
    return RunOutcome::kRefused;
  }
  set_all_run_controls(false);
  progress_.run_summary = RunSummary();
  const bool nothing_ticked = std::none_of(state_.checked.begin(), state_.checked.end(),
                                           [](bool ticked) { return ticked; });
  if (nothing_ticked)
    progress_.SetStatus("Nenhuma caixa está marcada: não há nada para atualizar.");

  bool server_inactive = false;
  bool succeeded = false;
  try {
    succeeded = run_stages(AConexao, server_inactive);
  } catch (const std::exception& e) {
    progress_.SetStatus(std::string("Falha inesperada na atualização: ") + e.what());
  } catch (const RunStopped& stopped) {
    // Every line reaches the update log too, so the log tells where the run was left.
    progress_.SetStatus("Atualização interrompida " + stopped.where +
                        ". Execute a atualização novamente para continuar de onde parou.");
    set_all_run_controls(true);
    return RunOutcome::kInterrupted;
  }
  if (server_inactive) return RunOutcome::kServerInactive;

  set_all_run_controls(true);
  // Only now: a run that failed may need any backup there is to be undone.
  if (succeeded) {
    const RunSummary& summary = progress_.run_summary;
    remove_old_backups(
        progress_, backup_root(FPathSistema), read_backups_mantidos(),
        summary.version_after.empty() ? summary.version_before : summary.version_after);
  }
  for (const std::string& line : progress_.run_summary.lines(update_log_path()))
    progress_.SetStatus(line);
  if (!succeeded) {
    progress_.SetStatus(kFailureLine);
    return RunOutcome::kFailed;
  }
  progress_.SetPercentGlobal(100);
  progress_.SetPercentParcial(100);
  progress_.SetStatus(nothing_ticked ? kChecksOnlyLine : kSuccessLine);
  return RunOutcome::kSucceeded;
}

bool Engine::run_stages(const std::string& AConexao, bool& server_inactive) {
  const bool schemas = checked(Box::cxcbSchemasNFe) || checked(Box::cxcbSchemasNFSe);
  RunSummary& summary = progress_.run_summary;
  EssentialFiles essential_files(progress_, FPathSistema);
  if (!stage("essential_files", [&] { return essential_files.CheckEssentialFiles(schemas); })) {
    // A download the stop cut short failed the stage; the run stops as asked.
    stop_point("nos arquivos essenciais");
    return failed_check(summary, "Arquivos essenciais");
  }

  if (!CheckServidorAtualizacaoAtivo(AConexao)) {
    progress_.SetStatus("Servidor de atualização não está ativo");
    server_inactive = true;
    return false;
  }
  const ServerReply<std::string> newest = UpdateServer->maxVersao();
  // Without the server's answer the stages that need the version cannot run, and must not
  // be passed over as if nothing were published.
  if (!newest.ok()) progress_.SetStatus(newest.failure());
  const std::string available = newest.ok() ? newest.value() : std::string();
  summary.published = available;
  if (newest.ok() && observer_) observer_->published_version_read(available);
  plan_steps(available);

  stop_point("antes de verificar o banco de dados");
  if (!connections_.CheckDatabase(AConexao, true)) {
    if (observer_) observer_->check_failed("database_check");
    return failed_check(summary, "Verificação dos bancos de dados");
  }
  if (checked(Box::cxcbAtualizaBancoDados))
    progress_.ShowSection("BANCO DE DADOS", "Atualizando banco de dados...");
  progress_.SetStatus("Verificando versão do banco de dados");
  std::string registro;
  std::string versao_db;
  if (!connections_.ReadRegistroVersao(AConexao, registro, versao_db)) {
    if (observer_) observer_->check_failed("database_version");
    return failed_check(summary, "Leitura da versão do banco de dados");
  }
  progress_.SetStatus("Versão do banco de dados: " + versao_db);
  if (observer_) observer_->database_version_read(versao_db);
  summary.version_before = versao_db;

  Outcome outcome(summary);
  bool go_on = true;
  if (checked(Box::cxcbAtualizaBancoDados)) {
    DatabaseUpdate database_update(progress_, connections_, FPathSistema,
                                   {FIgnorarUsuario, FIgnorarBackup, FPersonalizacao});
    go_on =
        newest.ok() && stage("database", [&] {
          return database_update.AtualizaBancoDadosApi(AConexao, registro, versao_db, available);
        });
    if (go_on) {
      if (connections_.ReadRegistroVersao(AConexao, registro, versao_db) && observer_)
        observer_->database_version_read(versao_db);
      progress_.WriteUpdateLog("Versão do banco de dados: " + versao_db);
      summary.version_after = versao_db;
      try {
        if (!UpdateServer->Atualizado(registro, versao_db) && UpdateServer->LastCode() != 200)
          progress_.SetStatus(Trim(UpdateServer->LastMessage()));
      } catch (const std::exception&) {
        progress_.SetStatus("Erro ao registrar sua atualização");
        progress_.SetStatus("Refaça a atualização");
      }
    }
    outcome.add("Banco de dados", go_on);
  }

  stop_point("depois da etapa do banco de dados, antes dos programas");
  PackageInstaller packages(progress_, FPathSistema);
  if (!newest.ok() && go_on) {
    if (checked(Box::cxcbAtualizaPrograma)) outcome.add("Programa Quelmar", false);
    if (checked(Box::cxcbAtualizaPDV)) outcome.add("Frente de Loja", false);
  }
  const bool programs = !available.empty() && go_on;
  if (programs && (checked(Box::cxcbAtualizaPrograma) || checked(Box::cxcbAtualizaPDV)))
    progress_.ShowSection("PROGRAMAS", "Atualizando programas...");
  if (programs && checked(Box::cxcbAtualizaPrograma))
    outcome.add("Programa Quelmar",
                stage("program", [&] { return packages.AtualizaPrograma(AConexao, versao_db); }));
  if (programs && checked(Box::cxcbAtualizaPDV))
    outcome.add("Frente de Loja", stage("pdv", [&] { return packages.AtualizaPDV(versao_db); }));
  stop_point("antes dos schemas");
  if (go_on && schemas) progress_.ShowSection("SCHEMAS", "Atualizando schemas...");
  if (go_on && checked(Box::cxcbSchemasNFe))
    outcome.add("Schemas NFe", stage("nfe", [&] { return packages.AtualizaSchemasNFe(); }));
  if (go_on && checked(Box::cxcbSchemasNFSe)) {
    const bool nfse = stage("nfse", [&] { return packages.AtualizaSchemasNFSe(); });
    outcome.add("Schemas NFSe", nfse);
    if (nfse)
      outcome.add("Logos NFSe", stage("nfse_logo", [&] { return packages.AtualizaLogoNFSe(); }));
  }
  // Past the checks with no box ticked, the published version read: what a run that only
  // checks asked for is done.
  const bool checked_only = checks_only_ && newest.ok() &&
                            std::none_of(state_.checked.begin(), state_.checked.end(),
                                         [](bool ticked) { return ticked; });
  return outcome.succeeded() || checked_only;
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

std::string Engine::blank_database_names(const std::string& AConexao) const {
  const ConnectionProfile profile = read_connection_profile(AConexao);
  std::string keys;
  if (Trim(profile.BancoDados).empty()) keys = "Alias (banco de dados)";
  if (Trim(profile.ControleBancoDados).empty())
    keys += (keys.empty() ? "" : " e ") + std::string("ControleAlias (banco controle)");
  if (keys.empty()) return std::string();
  return "A conexão \"" + AConexao + "\" não tem nome de banco de dados em " + keys +
         " no Quelmar.ini. Informe-o na janela Conexão antes de atualizar.";
}

void Engine::set_all_run_controls(bool enabled) {
  for (std::size_t i = 0; i < kControlCount; ++i) set_enabled(static_cast<Control>(i), enabled);
}

}  // namespace lumetra
