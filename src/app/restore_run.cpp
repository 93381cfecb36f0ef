// restore_run.cpp: putting back a backup that a run took, in the manner of the update run: its
// checks first, then the operator's confirmation, then the two databases and, when asked, the
// program files, each a step of the bars, and a line of its own at the end.
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/engine.h"
#include "app/installation_status.h"
#include "app/quelmar_window.h"
#include "common/error_text.h"
#include "common/log.h"
#include "common/stop_request.h"
#include "database/connection_profile.h"
#include "dbupdate/backup.h"
#include "dbupdate/backup_record.h"
#include "dbupdate/database_restore.h"
#include "dbupdate/restore_mark.h"
#include "dbupdate/update_lock.h"
#include "platform/atomic_file.h"
#include "platform/sha256.h"

namespace lumetra {
namespace {

constexpr const char* kRestoredLine = "Restauração concluída com sucesso.";

namespace fs = std::filesystem;

bool is_dump(const std::string& name) { return name == "shop.sql" || name == "controle.sql"; }

// The program files of the backup that a restore puts back, each one checked against the
// backup's record of what it copied: every file of the folder but the dumps and the running
// program. Nothing when a file is not listed, or not as listed, or the record is missing: the
// lines name each such file.
std::optional<std::vector<BackedUpFile>> checked_program_files(Progress& progress,
                                                               const fs::path& backup,
                                                               const fs::path& program_file) {
  const Result<std::vector<BackedUpFile>> record = read_backup_record(backup);
  if (!record.ok()) {
    progress.SetStatus("Os arquivos do programa do backup não podem ser conferidos: " +
                       record.failure().message);
    return std::nullopt;
  }
  std::vector<BackedUpFile> files;
  bool all_whole = true;
  for (const BackedUpFile& file : record.value()) {
    if (is_dump(file.name) || file.name == program_file.filename().string()) continue;
    if (const std::string mismatch = backup_file_mismatch(backup, file); !mismatch.empty()) {
      progress.SetStatus("Arquivo do backup não confere com o que o backup copiou: " + file.name +
                         ": " + mismatch);
      all_whole = false;
    }
    files.push_back(file);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(backup, error)) {
    const std::string name = entry.path().filename().string();
    const bool listed = std::any_of(record.value().begin(), record.value().end(),
                                    [&](const BackedUpFile& file) { return file.name == name; });
    if (listed || name == kBackupRecordName) continue;
    progress.SetStatus("Arquivo que o backup não copiou: " + name);
    all_whole = false;
  }
  if (error) {
    progress.SetStatus("Não foi possível ler a pasta " + backup.string() + ": " +
                       error_cause(error));
    return std::nullopt;
  }
  if (!all_whole) return std::nullopt;
  return files;
}

// The checked program files put back in the program folder, each read whole and checked
// against the record once more before it replaces the file there. False when one could not be.
bool restore_program_files(Progress& progress, const fs::path& backup,
                           const fs::path& program_folder, const std::vector<BackedUpFile>& files) {
  bool all = true;
  for (const BackedUpFile& file : files) {
    const Result<std::optional<std::string>> content = read_file_if_exists(backup / file.name);
    Status copied;
    if (!content.ok())
      copied = content.failure();
    else if (!content.value() || content.value()->size() != file.size ||
             sha256_hex(*content.value()) != file.sha256)
      copied = Failure{0, "mudou no backup desde que foi conferido"};
    else
      copied = replace_file(program_folder / file.name, *content.value(), FileAccess::kShared);
    if (copied.ok()) {
      progress.WriteUpdateLog("Arquivo restaurado: " + file.name);
    } else {
      progress.SetStatus("Arquivo não restaurado: " + file.name + ": " + copied.failure().message);
      all = false;
    }
  }
  return all;
}

}  // namespace

RestoreOutcome Engine::restore_backup(const std::string& backup, bool files) {
  progress_.FProgressEtapaAtual = 0;
  progress_.FProgressTotalEtapas = 0;
  progress_.SetPercentParcial(0);
  progress_.SetPercentGlobal(0);
  progress_.SetStatus("Iniciando restauração...");
  if (FConexao.empty()) {
    front_end_.show_message(DialogKind::kWarning, "Selecione uma conexão", "");
    return RestoreOutcome::kRefused;
  }
  // The run's guards: the restore empties the databases that Quelmar works in.
  if (quelmar_is_open()) {
    front_end_.show_message(DialogKind::kWarning, "Encerre o Quelmar antes de restaurar o backup.",
                            "");
    return RestoreOutcome::kRefused;
  }
  if (const std::string missing = blank_database_names(FConexao); !missing.empty()) {
    front_end_.show_message(DialogKind::kWarning, missing, "");
    return RestoreOutcome::kRefused;
  }
  if (IsRemoteServerCentral()) {
    front_end_.show_message(DialogKind::kWarning,
                            "A conexão \"" + FConexao +
                                "\" usa um servidor de banco de dados da Tarvion: o backup não "
                                "é restaurado daqui (use -db para restaurar assim mesmo).",
                            "");
    return RestoreOutcome::kRefused;
  }
  try {
    return restore(FConexao, backup, files);
  } catch (const std::exception& e) {
    progress_.SetStatus(e.what());
    progress_.SetStatus("Restauração não concluída.");
    return RestoreOutcome::kFailed;
  }
}

bool Engine::restore_stations_allow(const std::string& AConexao) {
  if (FIgnorarUsuario) return true;
  const std::optional<std::vector<std::string>> stations = connections_.OtherStations(AConexao);
  if (!stations) return false;
  if (stations->empty()) return true;
  // One is enough: the restore drops every table under the programs working in them.
  for (const std::string& station : *stations)
    progress_.SetStatus("Estação conectada aos bancos de dados: " + station);
  progress_.SetStatus(
      "Feche os programas conectados aos bancos de dados antes de restaurar o backup (ou use -iu "
      "para restaurar assim mesmo).");
  return false;
}

bool Engine::restore_safety_copy(const std::string& AConexao) {
  if (FIgnorarBackup) {
    progress_.SetStatus(
        "Nenhuma cópia dos bancos de dados atuais foi feita antes da restauração (-ib).");
    return true;
  }
  // Half loaded, they are worth no copy; the one taken before the restore that was cut short
  // still undoes it. A copy would also carry the mark into a backup, whose load would drop it.
  if (unfinished_restore(AConexao)) {
    progress_.SetStatus(
        "Nenhuma cópia dos bancos de dados atuais foi feita: estão incompletos, de uma restauração "
        "interrompida (a cópia feita antes dela a desfaz).");
    return true;
  }
  progress_.SetStatus("Copiando os bancos de dados atuais antes de restaurar...");
  DatabaseBackup copy(progress_, FPathSistema, kBeforeRestoreLabel);
  bool copied = false;
  try {
    copied = copy.Backup(AConexao);
  } catch (const std::exception& e) {
    progress_.SetStatus(e.what());
  } catch (const RunStopped&) {
    // The operator's Ctrl-C ended the dump tool; the databases are untouched.
    progress_.SetStatus("Cópia dos bancos de dados atuais interrompida a pedido do operador.");
  }
  if (!copied) {
    progress_.SetStatus(
        "Restauração recusada: a cópia dos bancos de dados atuais não foi feita. Os bancos de "
        "dados não foram alterados.");
    return false;
  }
  progress_.SetStatus("Cópia dos bancos de dados atuais em " + copy.folder().string() +
                      " (restaure-a com --restore para desfazer esta restauração).");
  return true;
}

RestoreOutcome Engine::restore(const std::string& AConexao, const std::string& requested,
                               bool files) {
  BackupContents backup;
  const std::filesystem::path root = backup_root(FPathSistema);
  backup.folder =
      requested == "latest" ? newest_backup_folder(root) : std::filesystem::path(requested);
  if (backup.folder.empty()) {
    progress_.SetStatus("Nenhum backup encontrado em " + root.string());
    return RestoreOutcome::kRefused;
  }
  DatabaseRestore restore(progress_, FPathSistema);
  ClearControlDump control_dump;
  if (!restore.check(AConexao, backup, control_dump)) return RestoreOutcome::kRefused;
  // Before anything is written: a copy that is not whole would replace a good program file.
  std::vector<BackedUpFile> program_files;
  if (files) {
    std::optional<std::vector<BackedUpFile>> checked =
        checked_program_files(progress_, backup.folder, program_file_);
    if (!checked) {
      progress_.SetStatus(
          "Restauração recusada: os arquivos do programa do backup não conferem com o que o "
          "backup copiou. Nada foi alterado.");
      return RestoreOutcome::kRefused;
    }
    program_files = std::move(*checked);
  }
  if (!connections_.ConnectTo(AConexao, stDados) || !connections_.ConnectTo(AConexao, stControle))
    return RestoreOutcome::kRefused;
  connections_.DisconnectTo(stDados);
  connections_.DisconnectTo(stControle);
  // Held to the end: no update may run its scripts on the databases meanwhile.
  UpdateLock lock(progress_);
  if (!lock.take(AConexao) || !guarded([&] { return restore_stations_allow(AConexao); }))
    return RestoreOutcome::kRefused;

  const std::string named = "Backup de " + backup.taken + " (" + backup.folder.string() +
                            "), banco de dados na versão " +
                            (backup.versao.empty() ? "desconhecida" : backup.versao);
  progress_.SetStatus(named);
  std::string registro;
  std::string versao_db;
  if (connections_.ReadRegistroVersao(AConexao, registro, versao_db))
    progress_.SetStatus("Versão atual do banco de dados: " + versao_db);
  const std::string data = database_settings(AConexao, stDados).database;
  const std::string control = database_settings(AConexao, stControle).database;
  if (!front_end_.confirm(named + ". Restaurar? Os dados atuais do banco de dados " + data +
                              " e do banco de controle " + control +
                              " serão substituídos pelos do backup.",
                          "")) {
    progress_.SetStatus("Restauração cancelada.");
    return RestoreOutcome::kRefused;
  }
  // A restore that goes ahead is written to the update log, whatever the switches; one refused
  // before this point leaves every file as it was.
  UpdateLogEnabled = true;
  progress_.WriteUpdateLog(named);
  if (!restore_safety_copy(AConexao)) return RestoreOutcome::kRefused;
  // Marked until both loads completed: killed on the way, the restore leaves databases that
  // neither an update nor the operator takes for whole.
  RestoreMarking marking(progress_, AConexao);
  if (!marking.leave(std::filesystem::absolute(backup.folder).string())) {
    progress_.SetStatus("Restauração recusada. Os bancos de dados não foram alterados.");
    return RestoreOutcome::kRefused;
  }

  progress_.ShowSection("RESTAURAÇÃO", "Restaurando backup...");
  progress_.AddEtapas(files ? 3 : 2);
  std::vector<std::string> restored;
  std::vector<std::string> not_restored;
  // Each step only after the ones before it went through: a database whose dump failed to load
  // leaves the other one as it was.
  const auto step = [&](const char* text, const char* what, const std::function<bool()>& work) {
    if (!not_restored.empty()) {
      not_restored.emplace_back(what);
      return;
    }
    progress_.BeginEtapa(text);
    progress_.SetPercentParcial(0);
    const bool done = work();
    if (done) progress_.EndEtapa();
    (done ? restored : not_restored).emplace_back(what);
  };
  step("Restaurando banco de dados...", "banco de dados", [&] {
    return restore.restore_database(AConexao, stDados, backup.data_dump) &&
           marking.raise_flag_again();
  });
  step("Restaurando banco de controle...", "banco de controle", [&] {
    return restore.restore_database(AConexao, stControle, control_dump.path()) && marking.clear();
  });
  if (files)
    step("Restaurando arquivos do programa...", "arquivos do programa", [&] {
      return restore_program_files(progress_, backup.folder, FPathSistema, program_files);
    });

  if (not_restored.empty()) {
    progress_.SetPercentGlobal(100);
    progress_.SetPercentParcial(100);
    progress_.SetStatus(kRestoredLine);
    return RestoreOutcome::kRestored;
  }
  const auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? std::string("nada") : text;
  };
  progress_.SetStatus("Restauração não concluída. Restaurado: " + joined(restored) +
                      ". Não restaurado: " + joined(not_restored) +
                      ". Execute a mesma restauração novamente.");
  return RestoreOutcome::kFailed;
}

}  // namespace lumetra
