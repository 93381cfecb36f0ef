// database_update.h: DatabaseUpdate, the database stage of an update run. It brings the data
// and control databases from their version to the newest one the update server offers, one
// version at a time, then refreshes the installation's modules and personalization tables.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "database/server_connections.h"
#include "dbupdate/script_runner.h"
#include "dbupdate/update_lock.h"

namespace lumetra {

struct DatabaseUpdateSwitches {
  bool FIgnorarUsuario = false;  // -iu
  bool FIgnorarBackup = false;   // -ib
  bool FPersonalizacao = false;  // -p
};

// One of the control database's personalization tables (database_update.cpp lists them).
struct PersonalizationTable;

// What one version would run, as the update server hands its scripts out now.
struct PlannedVersion {
  std::string versao;
  std::size_t inicial = 0;              // statements of the initial script
  std::size_t comandos = 0;             // commands of the table-update list
  std::size_t comandos_instrucoes = 0;  // statements in those commands
  std::size_t final = 0;                // statements of the final script
  bool utf8mb4 = false;                 // both databases are converted to utf8mb4 first
};

// The names of the personalization tables, in the order the stage refreshes them.
std::vector<std::string> personalization_table_names();

class DatabaseUpdate {
 public:
  // progress and connections must outlive this object; program_folder is FPathSistema.
  DatabaseUpdate(Progress& progress, ServerConnections& connections,
                 std::filesystem::path program_folder, DatabaseUpdateSwitches switches);

  // The whole stage for profile AConexao, whose database is at AVersaoDB, up to
  // AVersaoDisponivel, with the global UpdateServer. True when it reached its end and the
  // update flag (tbl_versao.atualizar) went back to 0; false, after lines saying why, when it
  // stopped on the way. A version that fails leaves the flag at 1, the database at the last
  // version completed and the statements it ran in its journal (lumetra_journal), so that the
  // next run resumes it where it stopped. Only one run at a time holds a profile's databases: a
  // second one ends at once with false, and the versions start from what the database says once
  // the lock is held. Raises Error when the backup, the next version's request
  // or the comparison of a version text that cannot be read raises.
  bool AtualizaBancoDadosApi(const std::string& AConexao, const std::string& ARegistro,
                             const std::string& AVersaoDB, const std::string& AVersaoDisponivel);
  // The versions the loop would run from AVersaoDB up to AVersaoDisponivel, changing nothing:
  // only the scripts are asked for, and each version is taken as reached by its final script.
  // False, with the lines of the request that failed, when a script cannot be had; versions
  // then holds those planned so far. Raises Error as the loop does for a version text it
  // cannot compare or a reply it cannot read.
  bool PlanVersions(const std::string& AVersaoDB, const std::string& AVersaoDisponivel,
                    std::vector<PlannedVersion>& versions);

 private:
  struct RunState;

  bool preconditions(const std::string& AConexao, const std::string& AVersaoDisponivel);
  // What the version loop does next: run current (which may become one of the versions that
  // earlier runs left unfinished), end as every version is done, or fail the stage (a line
  // says why).
  enum class NextStep { kRun, kDone, kFail };
  NextStep next_step(const std::vector<std::string>& unfinished,
                     const std::string& AVersaoDisponivel, const std::string& processed,
                     const RunState& state, std::string& current);
  // The version loop; false when a version failed and the stage ends there.
  bool update_versions(const std::string& AConexao, const std::string& AVersaoDisponivel,
                       std::string current, RunState& state);
  // One version's three scripts, when ok, journaled; the closing statements always. True when
  // all ran.
  bool run_version_scripts(const std::string& AConexao, const std::string& version, bool ok,
                           UpdateJournal& journal, UpdateLock& lock);
  // The installation code and database version into state; false, with a line, when they
  // cannot be read.
  bool read_registro_versao(const std::string& AConexao, RunState& state);
  // The server's version after from into next (empty: none); false, with the server failure's
  // lines, when the request got no reply or a server error.
  bool next_version(const std::string& from, std::string& next);
  // Logs a step's line, then runs it when ok; an error it raises fails it with its lines.
  bool version_step(bool ok, const char* log_line, const std::function<bool()>& step);
  // The module script and the nine tables. False, with lines saying why, when one of them could
  // not be applied: a database that cannot be reached, a server that pages without end, an
  // error raised, the update lock lost.
  bool update_personalization(const std::string& AConexao, const RunState& state);
  bool update_personalization_table(const std::string& AConexao, const RunState& state,
                                    const PersonalizationTable& table);
  // The three lines of a request that failed; `why` names the request and the reason.
  void report_server_failure(const std::string& why);

  Progress& progress_;
  ServerConnections& connections_;
  std::filesystem::path FPathSistema;
  DatabaseUpdateSwitches switches_;
  ScriptRunner runner_;
};

}  // namespace lumetra
