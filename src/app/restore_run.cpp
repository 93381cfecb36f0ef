// restore_run.cpp: putting back a backup that a run took, in the manner of the update run: its
// checks first, then the operator's confirmation, then the two databases and, when asked, the
// program files, each a step of the bars, and a line of its own at the end.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/engine.h"
#include "app/installation_status.h"
#include "app/quelmar_window.h"
#include "common/log.h"
#include "common/stop_request.h"
#include "database/connection_profile.h"
#include "dbupdate/backup.h"
#include "dbupdate/database_restore.h"
#include "dbupdate/restore_mark.h"
#include "dbupdate/update_lock.h"
#include "platform/atomic_file.h"

namespace lumetra {
namespace {

constexpr const char* kRestoredLine = "Restauração concluída com sucesso.";

// The backup's copies of program files, put back in the program folder. The running program
// and the dumps stay as they are. False when a file could not be put back.
bool restore_program_files(Progress& progress, const std::filesystem::path& backup,
                           const std::filesystem::path& program_folder,
                           const std::filesystem::path& program_file) {
  bool all = true;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(backup, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || name == "shop.sql" || name == "controle.sql" ||
        name == program_file.filename().string())
      continue;
    const Status copied =
        copy_file_flushed(entry.path(), program_folder / name, FileAccess::kShared);
    if (copied.ok()) {
      progress.WriteUpdateLog("Arquivo restaurado: " + name);
    } else {
      progress.SetStatus("Arquivo não restaurado: " + name + ": " + copied.failure().message);
      all = false;
    }
  }
  return all && !error;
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
      return restore_program_files(progress_, backup.folder, FPathSistema, program_file_);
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
