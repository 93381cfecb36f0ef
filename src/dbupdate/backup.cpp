// backup.cpp: DatabaseBackup::Backup. The dump tool runs without a shell and never sees the
// password on its command line: it reads it from a private option file.
#include "dbupdate/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "common/environment.h"
#include "common/error.h"
#include "common/error_text.h"
#include "common/scramble.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "database/connection_profile.h"
#include "database/db_connection.h"
#include "dbupdate/backup_record.h"
#include "dbupdate/backup_space.h"
#include "dbupdate/client_tools.h"
#include "dbupdate/database_restore.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/trusted_program.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDumpTool = "mysqldump";
constexpr const char* kDataDump = "shop.sql";
constexpr const char* kControlDump = "controle.sql";
constexpr int kStepPercent = 14;

// A dump that writes nothing for this long is ended (a table locked by another session keeps
// the tool waiting without a word); LUMETRA_DUMP_STALL_SECONDS overrides it.
constexpr int kDefaultDumpStallSeconds = 300;
// How often a running dump says how far it got, the first time after the first interval.
constexpr auto kDumpReportInterval = std::chrono::seconds(10);
// After this long without a byte the operator is told what probably holds the dump.
constexpr auto kDumpQuietNotice = std::chrono::seconds(30);

std::chrono::seconds dump_stall_limit() {
  return std::chrono::seconds(
      whole_number_from_environment("LUMETRA_DUMP_STALL_SECONDS", kDefaultDumpStallSeconds, 1));
}

std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KB";
  const std::uintmax_t tenths = bytes * 10 / (1024 * 1024);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

// A folder for dumps: mode 0700 whatever the umask, as the dumps hold every stored value. One
// level only: a missing parent is a mistake to report. An existing folder is left as it is.
bool create_private_folder(const fs::path& folder, std::error_code& error) {
  if (fs::is_directory(folder, error)) return true;
  if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return true;
}

constexpr int kMaxSuffix = 999;

// The stamp itself, then the stamp with "-001", "-002"... after it, which still sort after it.
std::string suffixed(const std::string& stamp, int suffix) {
  char number[16] = {};  // room for any int, although suffixes stay below 1000
  std::snprintf(number, sizeof number, "-%03d", suffix);
  return suffix == 0 ? stamp : stamp + number;
}

// A backup folder of its own under root, named by the minute: a run started again within the
// same minute gets the next suffixed name, so a folder holding an earlier dump is never written
// into. Empty, with error, on a failure.
fs::path create_new_backup_folder(const fs::path& root, const std::string& stamp,
                                  std::error_code& error) {
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    const fs::path folder = root / suffixed(stamp, suffix);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (::chmod(folder.c_str(), 0700) == 0) return folder;
      error.assign(errno, std::generic_category());
      return fs::path();
    }
    if (errno != EEXIST) {
      error.assign(errno, std::generic_category());
      return fs::path();
    }
  }
  error = std::make_error_code(std::errc::file_exists);
  return fs::path();
}

// What a backup leaves behind when it ends, however it ends: no dump stays in the program
// folder (a clear dump there is open to anyone who can read the folder), and the folder of a
// backup that did not complete goes, so that it is never offered and a full disk is not left
// fuller. Without its record such a folder would never be offered anyway.
class BackupLeftovers {
 public:
  BackupLeftovers(const fs::path& program_folder, fs::path folder) : folder_(std::move(folder)) {
    for (const char* name : {kDataDump, kControlDump, "controle.bak"})
      dumps_.push_back(program_folder / name);
  }
  ~BackupLeftovers() {
    std::error_code ignored;
    for (const fs::path& dump : dumps_) fs::remove(dump, ignored);
    if (!completed_) fs::remove_all(folder_, ignored);
  }
  BackupLeftovers(const BackupLeftovers&) = delete;
  BackupLeftovers& operator=(const BackupLeftovers&) = delete;
  void completed() { completed_ = true; }

 private:
  fs::path folder_;
  std::vector<fs::path> dumps_;
  bool completed_ = false;
};

// The line that heads a dump with its database's default character set and collation, which
// a version may change (utf8mb4) and a restore puts back; the dump tool leaves them out of a
// dump of one database. Empty when the server does not say.
std::string defaults_line(const ConnectionSettings& server, const std::string& database) {
  DbConnection connection;
  if (!connection.connect(server).ok()) return "";
  const Result<QueryResult> defaults = connection.query(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = " +
      connection.quote_text(database));
  if (!defaults.ok() || defaults.value().rows.empty()) return "";
  const std::vector<std::string>& row = defaults.value().rows[0];
  return std::string(kDefaultsHeading) + "CHARACTER SET " + row[0] + " COLLATE " + row[1] + "\n";
}

constexpr const char* kBackedUpExtensions[] = {".ini", ".xml", ".exe", ".dll"};

bool is_backed_up_file(const fs::directory_entry& entry, const std::string& extension) {
  std::error_code error;
  const std::string name = entry.path().filename().string();
  if (name.empty() || name[0] == '.' || !entry.is_regular_file(error)) return false;
  // The program itself has no extension on this platform; it goes with the executables.
  if (extension == ".exe" && name == "lumetra") return true;
  return equals_ignore_case(entry.path().extension().string(), extension);
}

// The bytes of the program files a backup of program_folder copies.
std::uintmax_t program_files_size(const fs::path& program_folder) {
  std::uintmax_t size = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(program_folder, error)) {
    for (const char* extension : kBackedUpExtensions) {
      if (!is_backed_up_file(entry, extension)) continue;
      std::error_code ignored;
      const std::uintmax_t file_size = entry.file_size(ignored);
      if (!ignored) size += file_size;
    }
  }
  return size;
}

}  // namespace

fs::path backup_root(const fs::path& program_folder) {
  // A relative root is below the program folder, wherever the program was started from.
  const std::string root = read_path_backup();
  return root.empty() ? fs::path() : program_folder / root;
}

std::string backup_folder_name(const std::tm& local_time) {
  char name[32] = {};
  std::strftime(name, sizeof name, "%Y%m%d%H%M", &local_time);
  return name;
}

fs::path free_backup_folder(const fs::path& root, const std::string& stamp) {
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    const fs::path folder = root / suffixed(stamp, suffix);
    std::error_code error;
    if (!fs::exists(folder, error) && !error) return folder;
  }
  return fs::path();
}

ConnectionSettings DatabaseBackup::server_of(const DumpTarget& target) {
  ConnectionSettings server;
  server.host = target.host;
  server.port = target.port;
  server.user = target.user;
  server.password = target.password;
  return server;
}

std::pair<DatabaseBackup::DumpTarget, DatabaseBackup::DumpTarget> DatabaseBackup::dump_targets(
    const std::string& AConexao) {
  const ConnectionProfile profile = read_connection_profile(AConexao);
  return {{profile.Servidor, profile.Porta, profile.Usuario, profile.Senha, profile.BancoDados,
           kDataDump},
          {profile.ControleServidor, profile.ControlePorta, profile.ControleUsuario,
           profile.ControleSenha, profile.ControleBancoDados, kControlDump}};
}

bool DatabaseBackup::fits(const fs::path& root, const DumpTarget& data, const DumpTarget& control) {
  const Result<std::uintmax_t> free = free_space(root);
  // A root that cannot be examined cannot be written either: the backup then says why.
  if (!free.ok()) return true;
  BackupSpace space;
  space.free = free.value();
  space.needed = database_size(server_of(data), data.database) +
                 database_size(server_of(control), control.database) +
                 program_files_size(FPathSistema);
  if (space.fits()) return true;
  progress_.SetStatus(not_enough_space_line(root, space));
  return false;
}

bool DatabaseBackup::dump(const fs::path& tool, const DumpTarget& target) {
  const fs::path result_file = FPathSistema / target.file_name;
  std::error_code ignored;
  fs::remove(result_file, ignored);
  // The tool writes into a file already closed to other users; one it created would not be.
  if (const Status created = create_private_file(result_file); !created.ok()) {
    progress_.SetStatus("Backup: " + target.file_name +
                        " não foi gerado: " + created.failure().message);
    return false;
  }
  ClientPasswordFile password(target.password);
  if (password.path().empty()) {
    progress_.SetStatus(
        "Backup: " + target.file_name +
        " não foi gerado: não foi possível gravar o arquivo de opções da ferramenta de backup");
    fs::remove(result_file, ignored);
    return false;
  }
  // The option file must come first; "--" keeps a database name from being read as an option.
  std::vector<std::string> argv = {tool.string(), "--defaults-file=" + password.path().string()};
  if (!target.host.empty()) argv.push_back("--host=" + target.host);
  if (target.port > 0) argv.push_back("--port=" + std::to_string(target.port));
  if (!target.user.empty()) argv.push_back("--user=" + target.user);
  // Stored procedures and functions too, so that a restore brings them back (triggers are in
  // by default).
  argv.push_back("--routines");
  argv.push_back("--result-file=" + result_file.string());
  argv.push_back("--");
  argv.push_back(target.database);
  ProcessOptions options;
  options.working_folder = FPathSistema;
  options.while_running = dump_watch(target.database, result_file);
  const Result<ProcessExit> run = run_process(argv, options);
  // A dump ended for the operator's stop left nothing behind that a new run needs.
  stop_point("durante o backup, antes de alterar o banco de dados");
  const bool produced = run.ok() && run.value().exit_status == 0 &&
                        fs::is_regular_file(result_file, ignored) &&
                        fs::file_size(result_file, ignored) > 0;
  if (!produced) {
    std::string why = run.ok() ? Trim(run.value().error_output) : run.failure().message;
    if (why.empty() && run.ok())
      why = run.value().exit_status == 0
                ? "o arquivo gerado está vazio"
                : "código de saída " + std::to_string(run.value().exit_status);
    // The operator must see why there is no backup, not only the update log.
    progress_.SetStatus("Backup: " + target.file_name + " não foi gerado: " + why);
    fs::remove(result_file, ignored);
    return false;
  }
  // The data dump names its version up front, so that keeping and offering backups need not
  // read it through.
  std::string head = defaults_line(server_of(target), target.database);
  if (const std::string versao = target.file_name == kDataDump ? dumped_version(result_file) : "";
      !versao.empty())
    head += std::string(kVersionHeading) + versao + "\n";
  if (!head.empty()) {
    if (const Status headed =
            copy_file_flushed(result_file, result_file, FileAccess::kPrivate, {}, head);
        !headed.ok()) {
      progress_.SetStatus("Backup: " + target.file_name +
                          " não foi gerado: " + headed.failure().message);
      fs::remove(result_file, ignored);
      return false;
    }
  }
  return true;
}

std::function<bool()> DatabaseBackup::dump_watch(const std::string& database,
                                                 const fs::path& result_file) {
  using Clock = std::chrono::steady_clock;
  struct Watch {
    Clock::time_point started = Clock::now();
    Clock::time_point last_growth = started;
    Clock::time_point next_report = started + kDumpReportInterval;
    std::uintmax_t size = 0;
    bool quiet_told = false;
  };
  auto watch = std::make_shared<Watch>();
  const std::chrono::seconds limit = dump_stall_limit();
  return [this, watch, limit, database, result_file] {
    progress_.reporter().process_pending_events();
    if (stop_requested()) return false;
    const Clock::time_point now = Clock::now();
    std::error_code error;
    const std::uintmax_t size = fs::file_size(result_file, error);
    if (!error && size > watch->size) {
      watch->size = size;
      watch->last_growth = now;
      watch->quiet_told = false;
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - watch->last_growth);
    if (quiet >= limit) {
      progress_.SetStatus("Backup do banco " + database + " encerrado: nada foi gravado em " +
                          std::to_string(quiet.count()) + " s.");
      dump_stalled_ = true;
      return false;
    }
    if (quiet >= kDumpQuietNotice && !watch->quiet_told) {
      progress_.SetStatus("Backup do banco " + database + ": nada gravado há " +
                          std::to_string(quiet.count()) +
                          " s; uma tabela pode estar bloqueada por outra sessão.");
      watch->quiet_told = true;
    }
    if (now >= watch->next_report) {
      watch->next_report = now + kDumpReportInterval;
      progress_.SetStatus("Backup do banco " + database + ": " + size_text(watch->size) +
                          " gravados");
    }
    return true;
  };
}

void DatabaseBackup::scramble_control_dump(const fs::path& dump_file) {
  fs::path scrambled = dump_file;
  scrambled.replace_extension(".bak");
  std::error_code error;
  fs::remove(scrambled, error);
  // Byte by byte, not line by line: a byte that scrambles into a line break (0x03 into LF, 0x06
  // into CR) would be read back as one and lost, splitting a binary value in two.
  const Status copied = copy_file_flushed(dump_file, scrambled, FileAccess::kPrivate,
                                          [](std::span<char> block) { scramble_bytes(block); });
  if (!copied.ok()) throw Error(copied.failure().message);
  // The rename replaces the clear dump in one step, so one of the two is always whole.
  fs::rename(scrambled, dump_file, error);
  if (error) throw Error("Cannot rename " + scrambled.string() + ": " + error.message());
}

bool DatabaseBackup::copy_into(const fs::path& folder, const fs::path& file, FileAccess access) {
  const Result<BackedUpFile> copied = copy_checked(file, folder / file.filename(), access);
  if (!copied.ok()) {
    progress_.SetStatus("Backup: " + file.filename().string() +
                        " não foi copiado: " + copied.failure().message);
    return false;
  }
  copied_.push_back(copied.value());
  return true;
}

bool DatabaseBackup::move_into(const fs::path& folder, const std::string& file_name) {
  // The dump leaves the program folder only once its copy is on the disk and read back whole.
  if (!copy_into(folder, FPathSistema / file_name, FileAccess::kPrivate)) return false;
  std::error_code ignored;
  fs::remove(FPathSistema / file_name, ignored);
  return true;
}

bool DatabaseBackup::copy_program_files(const fs::path& folder) {
  for (const char* extension : kBackedUpExtensions) {
    bool matched = false;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(FPathSistema, error)) {
      if (!is_backed_up_file(entry, extension)) continue;
      matched = true;
      // A copy that is not whole would be put over the program by a restore: it fails the backup.
      if (!copy_into(folder, entry.path(), FileAccess::kShared)) return false;
      std::error_code ignored;  // the mode is a convenience for a restore, not part of the copy
      const fs::perms mode = fs::status(entry.path(), ignored).permissions();
      if (!ignored) fs::permissions(folder / entry.path().filename(), mode, ignored);
    }
    if (error) {
      progress_.SetStatus("Backup: não foi possível ler a pasta " + FPathSistema.string() + ": " +
                          error_cause(error));
      return false;
    }
    if (matched) progress_.SetPercentParcial(progress_.FPercentParcial + kStepPercent);
  }
  return true;
}

void DatabaseBackup::report_not_done(bool data_kept, bool control_kept, bool files_kept) {
  progress_.SetStatus("Backup não foi concluído");
  progress_.SetStatus(" ");
  if (!data_kept) progress_.SetStatus("**** Arquivo dos dados não foi gerado ***");
  if (!control_kept)
    progress_.SetStatus("**** Arquivo das definições do sistema não foi gerado ****");
  if (!files_kept) progress_.SetStatus("**** Arquivos do programa não foram copiados ****");
  progress_.SetStatus(" ");
}

bool DatabaseBackup::Backup(const std::string& AConexao) {
  // Until it completes, also when the control dump cannot be scrambled and that is thrown.
  progress_.run_summary.backup_failed = true;
  const fs::path tool = find_client_tool(FPathSistema, kDumpTool);
  if (tool.empty()) {
    progress_.reporter().show_message(DialogKind::kWarning,
                                      "MySQL Dump não encontrado na pasta do lumetra.", "");
    return false;
  }
  if (const Status trusted = check_trusted_program(tool); !trusted.ok()) {
    progress_.SetStatus(trusted.failure().message);
    report_not_done(false, false, true);
    return false;
  }
  const fs::path root = backup_root(FPathSistema);
  const auto [data, control] = dump_targets(AConexao);
  // Before the folder is made: a backup that cannot fit stops the stage with nothing changed.
  if (!root.empty() && !fits(root, data, control)) {
    report_not_done(false, false, true);
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string name =
      backup_folder_name(local) + (folder_label_.empty() ? "" : "-" + folder_label_);
  std::error_code error;
  fs::path folder;
  if (!root.empty() && create_private_folder(root, error))
    folder = create_new_backup_folder(root, name, error);
  folder_.clear();
  copied_.clear();
  dump_stalled_ = false;
  if (folder.empty()) {
    progress_.SetStatus("Não foi possível criar a pasta de backup " + (root / name).string() +
                        (error ? ": " + error_cause(error) : std::string()));
    report_not_done(false, false, true);
    return false;
  }
  BackupLeftovers leftovers(FPathSistema, folder);
  if (!take(data, control, tool, folder)) return false;
  leftovers.completed();
  folder_ = folder;
  progress_.run_summary.backup_failed = false;
  progress_.run_summary.backup_folder = folder;
  progress_.SetPercentParcial(0);
  progress_.SetStatus("Backup concluído com sucesso");
  return true;
}

bool DatabaseBackup::take(const DumpTarget& data, const DumpTarget& control, const fs::path& tool,
                          const fs::path& folder) {
  const bool data_dumped = dump(tool, data);
  if (data_dumped) progress_.SetPercentParcial(kStepPercent);
  const bool control_dumped = dump(tool, control);
  if (control_dumped) {
    progress_.SetPercentParcial(progress_.FPercentParcial + 10);
    scramble_control_dump(FPathSistema / kControlDump);
    progress_.SetPercentParcial(progress_.FPercentParcial + kStepPercent);
  }
  const bool data_kept = data_dumped && move_into(folder, kDataDump);
  const bool control_kept = control_dumped && move_into(folder, kControlDump);

  progress_.SetStatus("Backup dos arquivos");
  const bool files_kept = copy_program_files(folder);

  // The stage changes both databases: each must have its dump, and a dump the watch ended is a
  // fault to look at, not a dump the update may go on without.
  if (!data_kept || !control_kept || dump_stalled_ || !files_kept) {
    report_not_done(data_kept, control_kept, files_kept);
    return false;
  }
  // The record goes last: a folder holds it only when every copy in it is whole.
  if (const Status recorded = write_backup_record(folder, copied_); !recorded.ok()) {
    progress_.SetStatus("Backup: " + std::string(kBackupRecordName) +
                        " não foi gravado: " + recorded.failure().message);
    report_not_done(true, true, false);
    return false;
  }
  return true;
}

}  // namespace lumetra
