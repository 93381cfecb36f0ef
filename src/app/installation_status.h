// installation_status.h: InstallationStatus, where an installation stands (its databases, an
// update running or cut short, the programs' versions, the last run, the newest backup), and
// its two forms: text for the operator and one JSON document for scripts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/run_record.h"
#include "dbupdate/backup_retention.h"
#include "dbupdate/restore_mark.h"

namespace lumetra {

struct InstallationStatus {
  // True when a run is at work now, here or at another station.
  bool running() const { return folder_locked || lock_held; }

  std::string profile;

  bool data_reachable = false;
  std::string data_error;  // why it could not be reached
  std::string versao;      // tbl_versao.versao
  std::string registro;    // tbl_registro.codigo
  std::string atualizar;   // tbl_versao.atualizar as stored
  bool control_reachable = false;
  std::string control_error;
  long long control_tables = 0;

  std::string journal_versao;          // a version cut short, from lumetra_journal; empty for none
  long long journal_statements = 0;    // of it, the statements recorded as done
  std::optional<RestoreMark> restore;  // a restore not completed (at_work not set)
  bool folder_locked = false;          // a run (or restore) works in this program folder now
  bool window_open = false;  // the program's window is open on this folder (working or not)
  bool lock_held = false;    // another run holds the update lock now
  std::string lock_station;
  long long lock_seconds = 0;

  std::string quelmar;  // the programs' file versions; empty when absent
  std::string vendrix;
  std::string lumetra;
  std::string published;  // maxVersao; empty when the server did not answer

  std::optional<RunRecord> last_run;
  std::string newest_backup;  // a folder; empty for none
  BackupUsage backups;        // every backup folder there is, complete or not
};

// The newest backup folder that a run took below root: of the folders whose names start with
// twelve digits (the date and time they were taken), the last by name, leaving out the copies
// a restore takes before it empties the databases (so that running the same restore of
// "latest" again restores the same backup) and the folders of backups that did not complete
// (no record of their copies, or a dump missing). Empty when there is none.
std::filesystem::path newest_backup_folder(const std::filesystem::path& root);

std::string status_text(const InstallationStatus& status);
std::string status_json(const InstallationStatus& status);

}  // namespace lumetra
