// status_run.cpp: where the selected profile's installation stands, read without changing
// anything: the databases, the update flag and lock, a version cut short, the programs'
// versions, the newest published version, the last run and the newest backup.
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include "app/engine.h"
#include "app/installation_status.h"
#include "app/self_update.h"
#include "database/connection_profile.h"
#include "database/database_reason.h"
#include "database/server_connections.h"
#include "dbupdate/backup.h"
#include "dbupdate/restore_mark.h"
#include "dbupdate/update_journal.h"
#include "dbupdate/update_lock.h"
#include "platform/folder_lock.h"
#include "platform/folder_mark.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

// The first value of a query's first row; empty when there is none or it fails.
std::string first_value(DbConnection& connection, const std::string& sql) {
  Result<QueryResult> rows = connection.query(sql);
  if (!rows.ok() || rows.value().rows.empty() || rows.value().rows[0].empty()) return "";
  return rows.value().rows[0][0];
}

bool is_loopback(const std::string& host) {
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// The station as the operator knows it. A run on the database server's own computer is seen by
// the server as coming from localhost: that computer is this one when the server is reached
// here over loopback, and otherwise the one the profile names as the server.
std::string station_name(const std::string& station, const ConnectionSettings& settings) {
  if (!is_loopback(station)) return station;
  return is_loopback(settings.host) ? LocalComputerName() : settings.host;
}

void read_data_database(const std::string& AConexao, InstallationStatus& status) {
  DbConnection data;
  const ConnectionSettings settings = database_settings(AConexao, stDados);
  if (const Status opened = data.connect(settings); !opened.ok()) {
    status.data_error = database_reason(opened.failure(), settings, AConexao);
    return;
  }
  status.data_reachable = true;
  status.versao = first_value(data, "SELECT versao FROM tbl_versao");
  status.atualizar = first_value(data, "SELECT atualizar FROM tbl_versao");
  status.registro = first_value(data, "SELECT codigo FROM tbl_registro");
  // A database this program never updated has no journal; a complete run leaves it empty.
  const Result<std::pair<std::string, long long>> journal = UpdateJournal::first_unfinished(data);
  if (journal.ok()) std::tie(status.journal_versao, status.journal_statements) = journal.value();
  const Result<std::optional<RestoreMark>> restore = read_restore_mark(data);
  if (restore.ok()) status.restore = restore.value();
  Result<std::optional<UpdateLockHolder>> holder = update_lock_holder(data);
  if (holder.ok() && holder.value()) {
    status.lock_held = true;
    status.lock_station = station_name(holder.value()->station, settings);
    status.lock_seconds = holder.value()->idle_seconds;
  }
}

void read_control_database(const std::string& AConexao, InstallationStatus& status) {
  DbConnection control;
  const ConnectionSettings settings = database_settings(AConexao, stControle);
  if (const Status opened = control.connect(settings); !opened.ok()) {
    status.control_error = database_reason(opened.failure(), settings, AConexao);
    return;
  }
  status.control_reachable = true;
  status.control_tables = std::atoll(
      first_value(control,
                  "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")
          .c_str());
}

}  // namespace

InstallationStatus Engine::read_status() {
  InstallationStatus status;
  status.profile = FConexao;
  // Taken and let go at once: only whether a run holds it matters, and a run started while the
  // status is read must find it free.
  status.folder_locked = [&] {
    const Result<FolderLock> probe = FolderLock::acquire(FPathSistema);
    return !probe.ok() && probe.failure().code == EWOULDBLOCK;
  }();
  const Result<bool> window = FolderMark::held(FPathSistema);
  status.window_open = window.ok() && window.value();
  read_data_database(FConexao, status);
  read_control_database(FConexao, status);

  SelfUpdate files(progress_, program_file_, SwapRestart::kNothing);
  const auto program_version = [&](const char* name) {
    std::error_code error;
    if (!std::filesystem::exists(FPathSistema / name, error)) return std::string();
    const std::string version = files.GetFileVersionText(FPathSistema / name);
    return version.empty() ? std::string("sem versão") : version;
  };
  status.quelmar = program_version("Quelmar.exe");
  status.vendrix = program_version("Vendrix.exe");
  status.lumetra = files.GetAppVersion();
  // Shown only: a request that failed leaves the published version unknown.
  const ServerReply<std::string> newest = UpdateServer->maxVersao();
  if (newest.ok()) status.published = newest.value();

  status.last_run = read_run_record(FPathSistema);
  status.newest_backup = newest_backup_folder(backup_root(FPathSistema)).string();
  status.backups = backup_usage(backup_root(FPathSistema));
  return status;
}

}  // namespace lumetra
