// restore_mark.cpp: the restore's mark over the table lumetra_restauracao of the data database.
#include "dbupdate/restore_mark.h"

#include <functional>
#include <utility>
#include <vector>

#include "database/server_connections.h"
#include "dbupdate/update_lock.h"

namespace lumetra {
namespace {

constexpr int kNoSuchTable = 1146;

// InnoDB whatever the server's default engine: the row is written in one transaction with the
// removal of an older one, so a kill in between leaves one of the two.
const std::string kCreateTable = std::string("CREATE TABLE IF NOT EXISTS ") + kRestoreMarkTable +
                                 " ("
                                 "backup VARCHAR(1024) NOT NULL, "
                                 "estacao VARCHAR(255) NOT NULL, "
                                 "iniciada_em DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP"
                                 ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
const std::string kReadMark =
    std::string("SELECT backup, estacao, DATE_FORMAT(iniciada_em, '%d/%m/%Y %H:%i:%s') FROM ") +
    kRestoreMarkTable + " LIMIT 1";
// While the flag is up the programs that work in the databases do not log in.
constexpr const char* kRaiseFlag = "UPDATE tbl_versao SET atualizar = 1";

// work on a connection of its own to the profile's data database.
Status on_data_database(const std::string& AConexao,
                        const std::function<Status(DbConnection&)>& work) {
  DbConnection data;
  if (const Status opened = data.connect(database_settings(AConexao, stDados)); !opened.ok())
    return opened;
  return work(data);
}

// A database the restore created has no tbl_versao until its dump is loaded.
Status raise_flag(DbConnection& data) {
  const Status raised = data.execute(kRaiseFlag);
  if (!raised.ok() && raised.failure().code == kNoSuchTable) return {};
  return raised;
}

}  // namespace

Result<std::optional<RestoreMark>> read_restore_mark(DbConnection& data) {
  Result<QueryResult> rows = data.query(kReadMark);
  if (!rows.ok() && rows.failure().code == kNoSuchTable) return std::optional<RestoreMark>();
  if (!rows.ok()) return rows.failure();
  if (rows.value().rows.empty()) return std::optional<RestoreMark>();
  const std::vector<std::string>& row = rows.value().rows[0];
  RestoreMark mark;
  mark.backup = row[0];
  mark.station = station_of(row[1]);
  mark.started = row[2];
  return std::optional<RestoreMark>(std::move(mark));
}

std::optional<RestoreMark> unfinished_restore(const std::string& AConexao) {
  DbConnection data;
  if (!data.connect(database_settings(AConexao, stDados)).ok()) return std::nullopt;
  Result<std::optional<RestoreMark>> mark = read_restore_mark(data);
  if (!mark.ok() || !mark.value()) return std::nullopt;
  const Result<std::optional<UpdateLockHolder>> holder = update_lock_holder(data);
  mark.value()->at_work = holder.ok() && holder.value().has_value();
  return mark.value();
}

std::string restore_mark_line(const RestoreMark& mark) {
  const std::string named = "(backup " + mark.backup + ", iniciada em " + mark.started +
                            " na estação " + mark.station + ")";
  if (mark.at_work)
    return "Restauração de backup em andamento nestes bancos de dados " + named +
           ". Aguarde o término e refaça a atualização.";
  return "Restauração de backup interrompida: os bancos de dados estão incompletos " + named +
         ". Execute a restauração novamente para concluí-la: lumetra --restore " + mark.backup;
}

bool no_restore_unfinished(Progress& progress, const std::string& AConexao) {
  DbConnection data;
  Status read = data.connect(database_settings(AConexao, stDados));
  if (read.ok()) {
    const Result<std::optional<RestoreMark>> mark = read_restore_mark(data);
    if (mark.ok() && mark.value()) {
      progress.SetStatus(restore_mark_line(*mark.value()));
      return false;
    }
    if (!mark.ok()) read = mark.failure();
  }
  if (read.ok()) return true;
  // Not knowing, the databases may be a restore cut short.
  progress.SetStatus("Não foi possível verificar se uma restauração de backup foi interrompida (" +
                     std::string(kRestoreMarkTable) + "): " + read.failure().message);
  return false;
}

bool RestoreMarking::leave(const std::string& backup) {
  const Status left = on_data_database(conexao_, [&](DbConnection& data) {
    // The station as the server sees it, as the update lock names it.
    Status written = data.execute(
        kCreateTable + ";\nSTART TRANSACTION;\nDELETE FROM " + kRestoreMarkTable +
        ";\nINSERT INTO " + kRestoreMarkTable + " (backup, estacao) SELECT " +
        data.quote_text(backup) +
        ", HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID();\nCOMMIT");
    return written.ok() ? raise_flag(data) : written;
  });
  if (left.ok()) return true;
  progress_.SetStatus("Não foi possível marcar os bancos de dados como em restauração (" +
                      std::string(kRestoreMarkTable) + "): " + left.failure().message);
  return false;
}

bool RestoreMarking::raise_flag_again() {
  const Status raised = on_data_database(conexao_, [&](DbConnection& data) {
    Result<QueryResult> flag = data.query("SELECT atualizar FROM tbl_versao");
    if (!flag.ok() && flag.failure().code != kNoSuchTable) return Status(flag.failure());
    backup_flag_.reset();
    if (flag.ok() && !flag.value().rows.empty())
      backup_flag_ =
          flag.value().nulls[0][0] ? std::string("NULL") : data.quote_text(flag.value().rows[0][0]);
    return raise_flag(data);
  });
  if (raised.ok()) return true;
  progress_.SetStatus("Não foi possível marcar o banco de dados como em atualização: " +
                      raised.failure().message);
  return false;
}

bool RestoreMarking::clear() {
  const Status cleared = on_data_database(conexao_, [&](DbConnection& data) {
    // The flag first: cut short in between, the mark still stands.
    if (backup_flag_) {
      const Status put_back = data.execute("UPDATE tbl_versao SET atualizar = " + *backup_flag_);
      if (!put_back.ok()) return put_back;
    }
    return data.execute(std::string("DROP TABLE IF EXISTS ") + kRestoreMarkTable);
  });
  if (cleared.ok()) return true;
  progress_.SetStatus("Não foi possível retirar a marca de restauração dos bancos de dados (" +
                      std::string(kRestoreMarkTable) + "): " + cleared.failure().message);
  return false;
}

}  // namespace lumetra
