// restore_mark.h: the mark a restore leaves in the data database from before it empties anything
// until both databases are loaded: the table lumetra_restauracao, which the emptying leaves
// alone, with one row naming the backup, the station and when it started, and the update flag
// tbl_versao.atualizar raised. While the mark is there the databases are neither the backup nor
// what they were, and no update may run on them; running the restore again completes them.
#pragma once

#include <optional>
#include <string>

#include "common/progress.h"
#include "common/result.h"
#include "database/db_connection.h"

namespace lumetra {

inline constexpr const char* kRestoreMarkTable = "lumetra_restauracao";

// A restore that has not completed, as its mark tells.
struct RestoreMark {
  std::string backup;    // the backup folder, as the restoring station named it
  std::string station;   // the restoring station, as the server saw it connected
  std::string started;   // "dd/mm/yyyy hh:nn:ss", the server's time
  bool at_work = false;  // the update lock is held: the restore is running now
};

// The mark in the data database that data is connected to (at_work not set); no value when
// there is none. A failure when it cannot be read.
Result<std::optional<RestoreMark>> read_restore_mark(DbConnection& data);

// The mark of the profile's data database, with at_work; no value when there is none, and also
// when the database cannot be reached or read: the caller's own checks then report it.
std::optional<RestoreMark> unfinished_restore(const std::string& AConexao);

// The line that refuses an update over the databases the mark is in.
std::string restore_mark_line(const RestoreMark& mark);

// For a stage that holds the update lock: true when the profile's data database holds no mark;
// false, with the line, when it does.
bool no_restore_unfinished(Progress& progress, const std::string& AConexao);

// The restore's side of the mark, on the profile's data database.
class RestoreMarking {
 public:
  // progress must outlive this object.
  RestoreMarking(Progress& progress, std::string AConexao)
      : progress_(progress), conexao_(std::move(AConexao)) {}

  // Before anything is emptied: the mark, naming backup, and the update flag raised. False,
  // with a line, when the mark cannot be written; nothing was emptied then.
  bool leave(const std::string& backup);
  // After the data dump's load, which brought back the backup's tbl_versao: keeps its flag for
  // the end and raises it again. False, with a line.
  bool raise_flag_again();
  // After both loads: the backup's flag back, then the mark gone. False, with a line; the mark
  // then stays, and the same restore run again completes.
  bool clear();

 private:
  Progress& progress_;
  std::string conexao_;
  // tbl_versao.atualizar as the data dump left it, as an SQL value; none without a row.
  std::optional<std::string> backup_flag_;
};

}  // namespace lumetra
