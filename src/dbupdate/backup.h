// backup.h: DatabaseBackup takes the backup before a database update: dumps of the data and
// control databases (the control dump stored scrambled) and copies of the program folder's
// settings, XML, program and library files, in a new yyyymmddhhnn folder under PathBackup
// (yyyymmddhhnn-001 and on when that one exists).
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/progress.h"
#include "database/db_connection.h"
#include "dbupdate/backup_record.h"

namespace lumetra {

class DatabaseBackup {
 public:
  // FPathSistema is the program folder: the dump tool is looked for there first, and the dumps
  // are written there before they move into the backup folder. progress must outlive this.
  // folder_label, when not empty, follows the date in the backup folder's name
  // ("202601090805-" + label), telling a backup of another kind from a run's.
  DatabaseBackup(Progress& progress, std::filesystem::path program_folder,
                 std::string folder_label = {})
      : progress_(progress),
        FPathSistema(std::move(program_folder)),
        folder_label_(std::move(folder_label)) {}

  // True when both dumps and every program file reached the backup folder whole, a new one
  // (never one an earlier backup made), and no dump was ended for writing nothing for too long;
  // the folder then ends with its record (backup_record.h). False when the dump tool is missing
  // (a warning dialog), the backup would not fit in the free space of the backup root (asked
  // first, with a line saying how much it needs and how much is free), the backup folder cannot
  // be created, a dump was not produced or a copy is not whole (a line naming the file and the
  // reason). A dump counts only when the tool exited with 0 and left a non-empty file. Every
  // copy is flushed to disk and read back before it counts. However it ends, no dump stays in
  // the program folder, and the folder of a backup that did not complete is removed. The dumps
  // (0600), the dated folder and a backup root created here (0700) are open to their owner
  // alone, whatever the umask. Throws Error when the control dump cannot be scrambled.
  bool Backup(const std::string& AConexao);
  // The folder the last Backup completed; empty when it completed none.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct DumpTarget {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string database;
    std::string file_name;  // in the program folder, then in the backup folder
  };
  static ConnectionSettings server_of(const DumpTarget& target);
  // The data and control dumps of profile AConexao.
  static std::pair<DumpTarget, DumpTarget> dump_targets(const std::string& AConexao);
  // True when what the backup will need is free below root, or the space cannot be known;
  // false, with a line saying how much is needed and how much is free, otherwise.
  bool fits(const std::filesystem::path& root, const DumpTarget& data, const DumpTarget& control);
  bool dump(const std::filesystem::path& tool, const DumpTarget& target);
  // Watches a running dump once a second: lets the front end paint, says how much it wrote,
  // and ends it (false) when the operator asked to stop or it wrote nothing for too long.
  std::function<bool()> dump_watch(const std::string& database,
                                   const std::filesystem::path& result_file);
  // The dumps, the program files and the record, once the folder exists; false, with its lines,
  // when the backup did not complete.
  bool take(const DumpTarget& data, const DumpTarget& control, const std::filesystem::path& tool,
            const std::filesystem::path& folder);
  void scramble_control_dump(const std::filesystem::path& dump_file);
  // A checked copy of file into folder, listed for the record; false with a line naming it.
  bool copy_into(const std::filesystem::path& folder, const std::filesystem::path& file,
                 FileAccess access);
  bool move_into(const std::filesystem::path& folder, const std::string& file_name);
  bool copy_program_files(const std::filesystem::path& folder);
  // The lines of a backup that did not complete, naming what is missing.
  void report_not_done(bool data_kept, bool control_kept, bool files_kept);

  Progress& progress_;
  std::filesystem::path FPathSistema;
  std::string folder_label_;
  std::filesystem::path folder_;
  std::vector<BackedUpFile> copied_;  // what the record will list, in the order copied
  bool dump_stalled_ = false;         // a dump was ended for writing nothing
};

// The line a dump starts with: its database's default character set and collation, as
// "CHARACTER SET latin1 COLLATE latin1_swedish_ci" after it.
inline constexpr std::string_view kDefaultsHeading = "-- Padrões do banco de dados: ";

// The line that heads a data dump with the version its tbl_versao holds ("1.2.5.0" after it),
// after the defaults' line.
inline constexpr std::string_view kVersionHeading = "-- Versão do banco de dados: ";

// The label of the copy a restore takes of both databases before it empties them.
inline constexpr const char* kBeforeRestoreLabel = "antes-da-restauracao";

// Where backups go: PathBackup of the settings, a relative one below program_folder; empty
// when none is set.
std::filesystem::path backup_root(const std::filesystem::path& program_folder);

// The backup folder's name for a local time: year, month, day, hour and minute, the last four
// with two digits ("202601090805" for 9 January 2026 at 08:05).
std::string backup_folder_name(const std::tm& local_time);

// The folder a backup stamped `stamp` would take under root now, as it names its own: the first
// of the stamp and its suffixed names that does not exist; empty when none is free.
std::filesystem::path free_backup_folder(const std::filesystem::path& root,
                                         const std::string& stamp);

}  // namespace lumetra
