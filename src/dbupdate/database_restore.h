// database_restore.h: DatabaseRestore puts a backup taken before an update back: it checks a
// backup folder (both dumps there and complete), then makes each database of a profile exactly
// what its dump holds: every table, view and (when the dump holds them) routine dropped, then
// the dump loaded with the MariaDB command-line client.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/progress.h"
#include "database/server_connections.h"
#include "dbupdate/client_tools.h"

namespace lumetra {

// What a backup folder holds, as its check found it.
struct BackupContents {
  std::filesystem::path folder;
  std::string taken;   // "dd/mm/yyyy hh:nn", from the folder's name
  std::string versao;  // the data database's version in its dump; empty when not found
  std::filesystem::path data_dump;
  std::filesystem::path control_dump;  // scrambled, as the backup stores it
};

// The control dump in clear, in a private temporary file unlinked at once and read by its
// descriptor; it goes with this object.
class ClearControlDump {
 public:
  ClearControlDump() = default;
  ~ClearControlDump();
  ClearControlDump(const ClearControlDump&) = delete;
  ClearControlDump& operator=(const ClearControlDump&) = delete;
  // Unscrambles `scrambled`; false, with reason set, when it cannot be written.
  bool make(const std::filesystem::path& scrambled, std::string& reason);
  // A name it can be opened by, from the start, while this object lives.
  std::filesystem::path path() const;

 private:
  int fd_ = -1;
};

class DatabaseRestore {
 public:
  // progress must outlive this object; program_folder is where the client tool is looked for
  // first (then PATH).
  DatabaseRestore(Progress& progress, std::filesystem::path program_folder)
      : progress_(progress), program_folder_(std::move(program_folder)) {}

  // Reads the backup folder and readies the client tool for profile AConexao. False, with a
  // line saying why, when it is no backup folder, a dump is missing or incomplete (the dump
  // tool's "-- Dump completed" line is not its last) or names another database than the
  // profile's, or the client tool cannot be found or handed its password. control_dump is
  // made here from contents.control_dump.
  bool check(const std::string& AConexao, BackupContents& contents, ClearControlDump& control_dump);

  // Makes the database AServerType of profile AConexao what the clear dump holds. False, with
  // lines saying why, when the server cannot be reached or the dump cannot be loaded; running
  // it again starts over and completes.
  bool restore_database(const std::string& AConexao, TServerType AServerType,
                        const std::filesystem::path& dump);

 private:
  bool empty_database(DbConnection& connection, const std::string& database, bool routines);
  bool load_dump(const ConnectionSettings& settings, const ClientPasswordFile& options,
                 const std::filesystem::path& dump);
  // Watches a running load once a second through input, the dump as the client reads it: lets
  // the front end paint, moves the bar and says how far it got, and ends it (false) when the
  // operator asked to stop or the client took nothing for too long (load_stalled_ then set).
  std::function<bool()> load_watch(const std::string& database, int input);

  Progress& progress_;
  std::filesystem::path program_folder_;
  std::filesystem::path client_tool_;
  std::unique_ptr<ClientPasswordFile> options_[2];  // by TServerType
  bool load_stalled_ = false;                       // the last load was ended for taking nothing
};

// The data database's version in a dump: the backup's heading, else the first value of the
// dump's tbl_versao rows; empty when neither is there.
std::string dumped_version(const std::filesystem::path& dump);

// True when the file ends with the dump tool's completion line.
bool dump_is_complete(const std::filesystem::path& dump);

}  // namespace lumetra
