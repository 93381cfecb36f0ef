// database_update.cpp: AtualizaBancoDadosApi: the preconditions, the version loop, the
// personalization and the closing reset of the update flag.
#include "dbupdate/database_update.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "common/error.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "common/version.h"
#include "database/session_reuse.h"
#include "database/sql_script.h"
#include "dbupdate/backup.h"
#include "dbupdate/restore_mark.h"
#include "dbupdate/update_journal.h"
#include "dbupdate/update_lock.h"
#include "dbupdate/version_count.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {

struct DatabaseUpdate::RunState {
  UpdateLock& lock;       // checked before every version and every script
  std::string registro;   // installation code, read again after every version
  std::string versao_db;  // database version, read again after every version
  int processed = 0;      // versions the loop started
};

struct PersonalizationTable {
  const char* name;  // as the server knows it
  const char* step;
  const char* download;
  const char* noun;  // of the count line
};

namespace {

using Table = PersonalizationTable;

constexpr Table kPersonalizationTables[] = {
    {"menudef", "Atualizando menus da personalização...", "Baixando menus...", "menus"},
    {"formdef", "Atualizando janelas da personalização...", "Baixando janelas...", "janelas"},
    {"editdef", "Atualizando componentes da personalização...", "Baixando componentes...",
     "componentes"},
    {"tabledef", "Atualizando tabelas da personalização...", "Baixando tabelas...", "tabelas"},
    {"fielddef", "Atualizando campos da personalização...", "Baixando campos...", "campos"},
    {"reportdefgeral", "Atualizando relatórios da personalização...", "Baixando relatórios...",
     "relatórios"},
    {"reportdefperso", "Atualizando relatórios personalizados...",
     "Baixando relatórios personalizados...", "relatórios personalizados"},
    {"sqldef", "Atualizando comandos da personalização...", "Baixando comandos...", "comandos"},
    {"viewdef", "Atualizando visualizações da personalização...", "Baixando visualizações...",
     "visualizações"},
};

// The version whose update converts both databases to full UTF-8, named by its exact text.
constexpr const char* kUtf8mb4Version = "1.2.7.0";
constexpr const char* kUtf8mb4 =
    "ALTER DATABASE %database% CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci^";

// The loop goes on to `current`: the available version itself is run, the first one beyond it
// is not.
bool version_runs(const std::string& current, const std::string& available) {
  if (Trim(current).empty() || Trim(available).empty()) return false;
  return equals_ignore_case(current, available) || IsVersionNewer(current, available);
}

// More pages than any table holds: a server or proxy that keeps answering "morepages" would
// otherwise hold the update flag up forever.
constexpr std::int32_t kMaxPages = 2000;

// A page's rows as JSON text, to tell a page that repeats the one before it.
std::string json_text(const JsonValue& rows) {
  if (!rows.present()) return std::string();
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  rows.rapidjson_value().Accept(writer);
  return std::string(text.GetString(), text.GetSize());
}

}  // namespace

std::vector<std::string> personalization_table_names() {
  std::vector<std::string> names;
  for (const Table& table : kPersonalizationTables) names.emplace_back(table.name);
  return names;
}

DatabaseUpdate::DatabaseUpdate(Progress& progress, ServerConnections& connections,
                               std::filesystem::path program_folder,
                               DatabaseUpdateSwitches switches)
    : progress_(progress),
      connections_(connections),
      FPathSistema(std::move(program_folder)),
      switches_(switches),
      runner_(connections, progress) {}

bool DatabaseUpdate::AtualizaBancoDadosApi(const std::string& AConexao,
                                           const std::string& ARegistro,
                                           const std::string& AVersaoDB,
                                           const std::string& AVersaoDisponivel) {
  try {
    // Every script opens and closes its connection: the server's sessions are kept for the
    // next script, reset, until the stage ends.
    SessionReuse sessions;
    // Held to the end: another station must not run the same versions' scripts meanwhile.
    UpdateLock lock(progress_);
    // A restore may have been cut short since the run began.
    if (!lock.take(AConexao) || !no_restore_unfinished(progress_, AConexao) ||
        !preconditions(AConexao, AVersaoDisponivel))
      return false;

    progress_.WriteUpdateLog("Atualizando estrutura do banco de dados...");
    RunState state{lock, ARegistro, AVersaoDB};
    // What the caller read may be stale: another station may have run versions while this run
    // waited for the lock.
    std::string current;
    if (!read_registro_versao(AConexao, state) || !next_version(state.versao_db, current))
      return false;
    if (switches_.FPersonalizacao) {
      progress_.SetStatus("Atualizando somente a personalização do sistema");
    } else if (!update_versions(AConexao, AVersaoDisponivel, std::move(current), state)) {
      return false;
    }

    // The plan of the run counted three steps for a first version.
    if (state.processed == 0 && !switches_.FPersonalizacao) progress_.AddEtapas(-3);
    if (!update_personalization(AConexao, state)) return false;
    progress_.WriteUpdateLog("Atualização da personalização da versão " + state.versao_db +
                             " concluída");
    return lock.held() &&
           runner_.ExecuteScript(AConexao, "UPDATE tbl_versao SET atualizar = 0", stDados, false);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    // The caller's guard expects the one error type of the domain.
    throw Error(e.what());
  }
}

bool DatabaseUpdate::preconditions(const std::string& AConexao,
                                   const std::string& AVersaoDisponivel) {
  if (!switches_.FIgnorarUsuario && connections_.ConexoesAtivas(AConexao)) {
    progress_.SetStatus("Feche todos os programas conectados ao servidor");
    progress_.SetStatus("antes de continuar a atualização.");
    return false;
  }
  if (switches_.FIgnorarBackup) {
    progress_.WriteUpdateLog("IGNORANDO O BACKUP ANTES DE ATUALIZAR O BANCO DE DADOS");
  } else if (!DatabaseBackup(progress_, FPathSistema).Backup(AConexao)) {
    progress_.SetStatus("Erro ao efetuar backup.");
    progress_.SetStatus("Atualização do banco de dados encerrada.");
    progress_.SetStatus("Entre em contato com o suporte.");
    return false;
  }
  if (AVersaoDisponivel.empty()) {
    progress_.SetStatus("Não há atualização disponível no servidor de atualizações");
    progress_.SetStatus("Entre em contato com o suporte");
    return false;
  }
  return true;
}

bool DatabaseUpdate::update_versions(const std::string& AConexao,
                                     const std::string& AVersaoDisponivel, std::string current,
                                     RunState& state) {
  std::string processed;  // "|version|" for every version started
  const int planned = count_versions_to_run(*UpdateServer, current, AVersaoDisponivel);
  // Read once: while this run holds the lock, only its own versions change the journal.
  std::vector<std::string> unfinished;
  if (!UpdateJournal::unfinished_versions(progress_, AConexao, unfinished)) return false;
  for (;;) {
    const NextStep step = next_step(unfinished, AVersaoDisponivel, processed, state, current);
    if (step == NextStep::kFail) return false;
    if (step == NextStep::kDone) {
      // Every version is complete: the rows left are their completion marks.
      UpdateJournal::clear_all(AConexao);
      return true;
    }
    processed += "|" + current + "|";
    if (++state.processed > 1) progress_.AddEtapas(3);
    progress_.SetStatus("Aplicando a versão " + current + " (" + std::to_string(state.processed) +
                        " de " + std::to_string(std::max(planned, state.processed)) + ")...");
    if (!state.lock.held()) return false;

    bool flagged =
        runner_.ExecuteScript(AConexao, "UPDATE tbl_versao SET atualizar = 1", stDados, false);
    if (flagged && current == kUtf8mb4Version) {
      flagged = runner_.ExecuteScript(AConexao, kUtf8mb4, stControle, false) &&
                runner_.ExecuteScript(AConexao, kUtf8mb4, stDados, false);
    }
    if (!flagged) return false;
    progress_.WriteUpdateLog("ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO " + current);
    UpdateJournal journal(progress_, current);
    if (!journal.open(connections_, AConexao)) return false;
    if (journal.recorded_count() > 0)
      progress_.SetStatus("Retomando a versão " + current + ": " +
                          std::to_string(journal.recorded_count()) +
                          " comando(s) já executado(s) não serão repetidos.");
    // Each statement has a connection of its own, so the lock and the setting end with it.
    const bool locked =
        runner_.ExecuteScript(AConexao, "FLUSH TABLES WITH READ LOCK", stDados, false) &&
        runner_.ExecuteScript(AConexao, "SET FOREIGN_KEY_CHECKS = 0", stDados, false);
    if (!run_version_scripts(AConexao, current, locked, journal, state.lock) ||
        !journal.complete(AConexao))
      return false;
    std::erase(unfinished, current);

    // The final script wrote the version reached; the server names the one after it.
    if (!read_registro_versao(AConexao, state) || !next_version(state.versao_db, current))
      return false;
  }
}

bool DatabaseUpdate::PlanVersions(const std::string& AVersaoDB,
                                  const std::string& AVersaoDisponivel,
                                  std::vector<PlannedVersion>& versions) {
  TApiQuelmar& server = *UpdateServer;
  // A failed request is never the end of the walk or an empty script.
  const auto answered = [&](const auto& reply) {
    if (reply.ok()) return true;
    report_server_failure(reply.failure());
    return false;
  };
  std::string processed;
  std::string current;
  if (!next_version(AVersaoDB, current)) return false;
  while (version_runs(current, AVersaoDisponivel)) {
    const std::string mark = "|" + current + "|";
    if (processed.find(mark) != std::string::npos) return true;
    processed += mark;
    PlannedVersion version{current};
    version.utf8mb4 = current == kUtf8mb4Version;
    const ServerReply<std::string> inicial = server.scriptInicial(current);
    if (!answered(inicial)) return false;
    version.inicial = split_sql_script(inicial.value()).size();
    const ServerReply<JsonValue> commands = server.scriptList(current);
    if (!answered(commands)) return false;
    for (const JsonValue& command : commands.value().elements()) {
      ++version.comandos;
      version.comandos_instrucoes += split_sql_script(command.get("comando").as_string()).size();
    }
    const ServerReply<std::string> final_script = server.scriptFinal(current);
    if (!answered(final_script)) return false;
    version.final = split_sql_script(final_script.value()).size();
    versions.push_back(version);
    if (!next_version(current, current)) return false;
  }
  return true;
}

DatabaseUpdate::NextStep DatabaseUpdate::next_step(const std::vector<std::string>& unfinished,
                                                   const std::string& AVersaoDisponivel,
                                                   const std::string& processed,
                                                   const RunState& state, std::string& current) {
  // A version that a run left before its end comes first (the oldest of them), whatever the
  // server names: its final script may have written the version reached before its last
  // statements ran.
  std::string resumed;
  for (const std::string& version : unfinished)
    if (resumed.empty() || IsVersionNewer(version, resumed)) resumed = version;
  if (!resumed.empty() && resumed != current) {
    current = resumed;
    return NextStep::kRun;
  }
  if (Trim(current).empty() || Trim(AVersaoDisponivel).empty()) return NextStep::kDone;
  // An answer going backwards would run again versions the database already has.
  if (!IsVersionNewer(state.versao_db, current)) {
    progress_.SetStatus("O servidor de atualização indicou a versão " + current +
                        ", que não é mais nova que a versão " + state.versao_db +
                        " do banco de dados; a atualização foi interrompida.");
    return NextStep::kFail;
  }
  // The available version itself is run; the first one beyond it is not.
  if (!equals_ignore_case(current, AVersaoDisponivel) &&
      !IsVersionNewer(current, AVersaoDisponivel))
    return NextStep::kDone;
  // Scripts that do not advance the database's version make the server name it again.
  if (processed.find("|" + current + "|") != std::string::npos) {
    progress_.WriteUpdateLog("Versão " + current +
                             " já processada nesta execução; prosseguindo sem repetir comandos.");
    return NextStep::kDone;
  }
  return NextStep::kRun;
}

bool DatabaseUpdate::read_registro_versao(const std::string& AConexao, RunState& state) {
  if (connections_.ReadRegistroVersao(AConexao, state.registro, state.versao_db)) return true;
  // Going on without them would take a blank version for the end of the versions.
  progress_.SetStatus(
      "Não foi possível ler o registro e a versão do banco de dados; a atualização foi "
      "interrompida. Refaça a atualização.");
  return false;
}

bool DatabaseUpdate::next_version(const std::string& from, std::string& next) {
  // A failed request is not "no further version".
  const ServerReply<std::string> reply = UpdateServer->nextVersao(from);
  if (!reply.ok()) {
    report_server_failure(reply.failure());
    return false;
  }
  next = reply.value();
  return true;
}

bool DatabaseUpdate::run_version_scripts(const std::string& AConexao, const std::string& version,
                                         bool ok, UpdateJournal& journal, UpdateLock& lock) {
  TApiQuelmar& server = *UpdateServer;
  const auto script_step = [&](const char* step,
                               ServerReply<std::string> (TApiQuelmar::*fetch)(const std::string&),
                               const char* part) {
    if (!lock.held()) return false;
    progress_.BeginEtapa(step);
    progress_.SetPercentParcial(0);
    // Running the rest of the version without a script the server did not hand out would mark
    // the database as the new version with changes missing.
    const ServerReply<std::string> script = (server.*fetch)(version);
    if (!script.ok()) {
      report_server_failure(script.failure());
      return false;
    }
    if (!runner_.ExecuteScript(AConexao, script.value(), stDados, true, {&journal, part}))
      return false;
    progress_.EndEtapa();
    return true;
  };
  const auto list_step = [&] {
    if (!lock.held()) return false;
    progress_.BeginEtapa("Atualizando tabelas do banco de dados...");
    progress_.SetPercentParcial(0);
    const ServerReply<JsonValue> commands = server.scriptList(version);
    if (!commands.ok()) {
      report_server_failure(commands.failure());
      return false;
    }
    if (!runner_.ExecuteScriptJson(AConexao, commands.value().rapidjson_value(), stDados, false,
                                   {&journal, UpdateJournal::kTabelas}))
      return false;
    progress_.EndEtapa();
    return true;
  };

  ok = version_step(ok, "EXECUTANDO COMANDOS INICIAIS... AGUARDE...", [&] {
    return script_step("Preparando atualização do banco de dados...", &TApiQuelmar::scriptInicial,
                       UpdateJournal::kInicial);
  });
  ok = version_step(ok, "EXECUTANDO ATUALIZACAO TABELAS... AGUARDE...", list_step);
  ok = version_step(ok, "EXECUTANDO COMANDOS FINAIS... AGUARDE...", [&] {
    return script_step("Finalizando atualização do banco de dados...", &TApiQuelmar::scriptFinal,
                       UpdateJournal::kFinal);
  });
  // On fresh connections, whatever happened above; their results change nothing.
  runner_.ExecuteScript(AConexao, "UNLOCK TABLES", stDados, false);
  runner_.ExecuteScript(AConexao, "SET FOREIGN_KEY_CHECKS = 1", stDados, false);
  return ok;
}

bool DatabaseUpdate::version_step(bool ok, const char* log_line,
                                  const std::function<bool()>& step) {
  progress_.WriteUpdateLog(log_line);
  if (!ok) return false;
  try {
    return step();
  } catch (const std::exception& e) {
    report_server_failure(e.what());
    return false;
  }
}

bool DatabaseUpdate::update_personalization(const std::string& AConexao, const RunState& state) {
  progress_.ShowSection("PERSONALIZAÇÃO", "Atualizando personalização...");
  progress_.WriteUpdateLog("Atualizando personalização... AGUARDE...");
  progress_.WriteUpdateLog("Atualizando módulos habilitados... AGUARDE...");
  progress_.BeginEtapa("Atualizando módulos habilitados...");
  try {
    progress_.SetPercentParcial(0);
    const ServerReply<std::string> modules = UpdateServer->Modules(state.registro);
    if (!modules.ok()) report_server_failure(modules.failure());
    bool ok = modules.ok() && state.lock.held() &&
              runner_.ExecuteScript(AConexao, modules.value(), stDados, true);
    if (ok) progress_.EndEtapa();
    for (const Table& table : kPersonalizationTables) {
      if (!ok) break;
      ok = state.lock.held() && update_personalization_table(AConexao, state, table);
    }
    // A table left as it was is a personalization that does not match the version reached.
    if (!ok)
      progress_.SetStatus(
          "A personalização não foi aplicada por completo; a atualização foi interrompida. "
          "Refaça a atualização.");
    return ok;
  } catch (const std::exception& e) {
    report_server_failure(e.what());
    return false;
  }
}

bool DatabaseUpdate::update_personalization_table(const std::string& AConexao,
                                                  const RunState& state, const Table& table) {
  // Each table's rows run on their own: stopping between two tables leaves none half done.
  stop_point(std::string("na personalização, antes da tabela ") + table.name);
  progress_.BeginEtapa(table.step);
  progress_.WriteUpdateLog(table.download);
  progress_.SetPercentParcial(0);
  // All pages of the table, run on one connection.
  rapidjson::Document commands(rapidjson::kArrayType);
  std::string previous_page;
  bool more = true;
  for (std::int32_t page = 1; more; ++page) {
    if (page > kMaxPages) {
      progress_.SetStatus("O servidor de atualização enviou mais de " + std::to_string(kMaxPages) +
                          " páginas da tabela " + table.name + " da personalização.");
      return false;
    }
    const ServerReply<TApiQuelmar::ControlPage> reply =
        UpdateServer->DownloadControle(state.registro, state.versao_db, table.name, page);
    // A page that did not come is not an empty page: the table would be left part filled.
    if (!reply.ok()) {
      report_server_failure(reply.failure());
      return false;
    }
    const JsonValue& rows = reply.value().rows;
    more = reply.value().more_pages;
    std::string page_text = json_text(rows);
    if (!page_text.empty() && page_text == previous_page) {
      progress_.SetStatus("O servidor de atualização repetiu a página " + std::to_string(page - 1) +
                          " da tabela " + table.name + " da personalização.");
      return false;
    }
    previous_page = std::move(page_text);
    // The rows of every page the server answered count, those of the last page too.
    for (const JsonValue& row : rows.elements())
      commands.PushBack(rapidjson::Value(row.rapidjson_value(), commands.GetAllocator()),
                        commands.GetAllocator());
  }
  progress_.WriteUpdateLog("Atualizando " + std::to_string(commands.Size()) + " " + table.noun +
                           "...");
  const bool ok =
      commands.Empty() || runner_.ExecuteScriptJson(AConexao, commands, stControle, false);
  if (ok) progress_.EndEtapa();
  return ok;
}

void DatabaseUpdate::report_server_failure(const std::string& why) {
  progress_.SetStatus("Falha ao conectar no servidor de atualização");
  progress_.SetStatus("Refaça a atualização");
  if (!Trim(why).empty()) progress_.SetStatus(why);
}

}  // namespace lumetra
