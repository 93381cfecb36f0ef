// database_restore.cpp: the backup folder's check and the restore of one database. The client
// tool loads the dump (it holds client commands such as DELIMITER around triggers and routines),
// without a shell and with the password in a private option file, as the backup's dump tool. It
// reads the dump on its standard input: in batch mode it then stops at the first statement that
// fails and exits non-zero, where "source" would go on and exit 0.
#include "dbupdate/database_restore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "common/environment.h"
#include "common/scramble.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "dbupdate/backup.h"
#include "dbupdate/client_tools.h"
#include "dbupdate/restore_mark.h"
#include "platform/process.h"
#include "platform/trusted_program.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataDump = "shop.sql";
constexpr const char* kControlDump = "controle.sql";
constexpr const char* kClientTool = "mysql";
constexpr std::string_view kCompletedLine = "-- Dump completed";
// The dump tool writes this heading when it was asked for routines.
constexpr std::string_view kRoutinesHeading = "-- Dumping routines for database";
constexpr std::string_view kVersionInsert = "INSERT INTO `tbl_versao` VALUES";
// The dump tool's heading names the database dumped: "-- Host: 127.0.0.1    Database: shop".
constexpr std::string_view kHostHeading = "-- Host:";
constexpr std::string_view kDatabaseLabel = "Database: ";
constexpr std::string_view kCharacterSetLabel = "CHARACTER SET ";
constexpr std::string_view kCollateLabel = " COLLATE ";

// A load whose client takes no byte of its dump for this long is ended: the server's link went
// quiet, or a table is locked by another session. The backup's limit for a dump that writes
// nothing, LUMETRA_DUMP_STALL_SECONDS, overrides it too.
constexpr int kDefaultLoadStallSeconds = 300;
// After this long without a byte taken the operator is told what probably holds the load.
constexpr auto kLoadQuietNotice = std::chrono::seconds(30);
// How often a running load says how far it got, the first time after the first interval.
constexpr auto kLoadReportInterval = std::chrono::seconds(10);
// Where the bar stands when the load starts; it fills the rest as the dump is taken.
constexpr int kLoadStartPercent = 30;

// "202601090805..." as "09/01/2026 08:05".
std::string taken_at(const std::string& name) {
  if (name.size() < 12) return name;
  return name.substr(6, 2) + "/" + name.substr(4, 2) + "/" + name.substr(0, 4) + " " +
         name.substr(8, 2) + ":" + name.substr(10, 2);
}

// The lines of a dump, one at a time, until visit returns false.
template <typename Visit>
void each_line(const fs::path& dump, Visit visit) {
  std::ifstream file(dump, std::ios::binary);
  for (std::string line; std::getline(file, line);)
    if (!visit(line)) return;
}

// The first value of tbl_versao's rows; the dump tool may start the rows on the next line.
std::string scanned_version(const fs::path& dump) {
  std::string rows;
  bool in_insert = false;
  each_line(dump, [&](const std::string& line) {
    if (!in_insert && line.rfind(kVersionInsert, 0) != 0) return true;
    rows += in_insert ? line : line.substr(kVersionInsert.size());
    in_insert = true;
    return rows.find("('") == std::string::npos;
  });
  const std::size_t start = rows.find("('");
  if (start == std::string::npos) return "";
  return rows.substr(start + 2, rows.find('\'', start + 2) - start - 2);
}

// The database the dump's heading names; empty when there is no heading.
std::string dumped_database(const fs::path& dump) {
  std::string database;
  int lines = 0;
  each_line(dump, [&](const std::string& line) {
    if (line.rfind(kHostHeading, 0) == 0) {
      const std::size_t label = line.find(kDatabaseLabel);
      if (label != std::string::npos) database = Trim(line.substr(label + kDatabaseLabel.size()));
      return false;
    }
    return ++lines < 20;
  });
  return database;
}

// The word after label in line (letters, digits and "_", as character set and collation names
// are); empty when there is none.
std::string name_after(const std::string& line, std::string_view label) {
  const std::size_t at = line.find(label);
  if (at == std::string::npos) return "";
  std::size_t end = at + label.size();
  while (end < line.size() &&
         (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_'))
    ++end;
  return line.substr(at + label.size(), end - at - label.size());
}

// "CHARACTER SET x COLLATE y" of the line that heads the dump; empty for a dump without it
// (made before backups wrote it).
std::string dumped_defaults(const fs::path& dump) {
  std::string defaults;
  each_line(dump, [&](const std::string& line) {
    if (line.rfind(kDefaultsHeading, 0) != 0) return false;
    const std::string character_set = name_after(line, kCharacterSetLabel);
    const std::string collation = name_after(line, kCollateLabel);
    if (!character_set.empty())
      defaults = "CHARACTER SET " + character_set +
                 (collation.empty() ? std::string() : " COLLATE " + collation);
    return false;
  });
  return defaults;
}

bool dumped_routines(const fs::path& dump) {
  bool found = false;
  each_line(dump, [&](const std::string& line) {
    found = line.rfind(kRoutinesHeading, 0) == 0;
    return !found;
  });
  return found;
}

}  // namespace

std::string dumped_version(const fs::path& dump) {
  // A backup heads its data dump with the version, read there without going through the dump.
  std::string version;
  int lines = 0;
  each_line(dump, [&](const std::string& line) {
    if (line.rfind(kVersionHeading, 0) != 0) return ++lines < 20;
    version = Trim(line.substr(kVersionHeading.size()));
    return false;
  });
  return version.empty() ? scanned_version(dump) : version;
}

bool dump_is_complete(const fs::path& dump) {
  std::ifstream file(dump, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 512);
  std::string end(static_cast<std::size_t>(tail), '\0');
  file.seekg(size - tail);
  file.read(end.data(), tail);
  while (!end.empty() && (end.back() == '\n' || end.back() == '\r')) end.pop_back();
  const std::size_t last_line = end.rfind('\n');
  const std::string line = last_line == std::string::npos ? end : end.substr(last_line + 1);
  return line.rfind(kCompletedLine, 0) == 0;
}

ClearControlDump::~ClearControlDump() {
  if (fd_ >= 0) close(fd_);
}

bool ClearControlDump::make(const fs::path& scrambled, std::string& reason) {
  std::string pattern = (fs::temp_directory_path() / "lumetra-controle-XXXXXX").string();
  fd_ = mkstemp(pattern.data());  // mode 0600: the dump holds every stored value
  if (fd_ < 0) {
    reason = "cannot create a temporary file in " + fs::temp_directory_path().string();
    return false;
  }
  // Unlinked before anything is written: a program killed meanwhile leaves no clear copy.
  unlink(pattern.c_str());
  std::ifstream in(scrambled, std::ios::binary);
  std::vector<char> block(64 * 1024);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::span<char> got(block.data(), static_cast<std::size_t>(in.gcount()));
    unscramble_bytes(got);
    for (std::size_t done = 0; done < got.size();) {
      const ssize_t written = write(fd_, got.data() + done, got.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        reason = std::string("write: ") + std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(written);
    }
  }
  if (!in.eof()) reason = "cannot read " + scrambled.string();
  return in.eof();
}

fs::path ClearControlDump::path() const {
  return fd_ < 0 ? fs::path() : fs::path("/dev/fd/" + std::to_string(fd_));
}

bool DatabaseRestore::check(const std::string& AConexao, BackupContents& contents,
                            ClearControlDump& control_dump) {
  std::error_code error;
  if (!fs::is_directory(contents.folder, error)) {
    progress_.SetStatus("Pasta de backup não encontrada: " + contents.folder.string());
    return false;
  }
  contents.data_dump = contents.folder / kDataDump;
  contents.control_dump = contents.folder / kControlDump;
  for (const fs::path& dump : {contents.data_dump, contents.control_dump}) {
    if (!fs::is_regular_file(dump, error)) {
      progress_.SetStatus(contents.folder.string() + " não é uma pasta de backup: falta " +
                          dump.filename().string());
      return false;
    }
  }
  if (!dump_is_complete(contents.data_dump)) {
    progress_.SetStatus("O arquivo " + contents.data_dump.string() +
                        " está incompleto: falta a linha final do mysqldump (\"-- Dump "
                        "completed\").");
    return false;
  }
  std::string reason;
  if (!control_dump.make(contents.control_dump, reason)) {
    progress_.SetStatus("Não foi possível decodificar " + contents.control_dump.string() + ": " +
                        reason);
    return false;
  }
  if (!dump_is_complete(control_dump.path())) {
    progress_.SetStatus("O arquivo " + contents.control_dump.string() +
                        " está incompleto: falta a linha final do mysqldump (\"-- Dump "
                        "completed\").");
    return false;
  }
  for (const auto& [dump, type] :
       {std::pair{contents.data_dump, stDados}, std::pair{control_dump.path(), stControle}}) {
    const std::string expected = database_settings(AConexao, type).database;
    const std::string dumped = dumped_database(dump);
    if (dumped != expected) {
      progress_.SetStatus("O backup " + contents.folder.string() + " não é desta conexão: " +
                          (type == stDados ? kDataDump : kControlDump) + " é do banco \"" + dumped +
                          "\", e a conexão " + AConexao + " usa \"" + expected + "\".");
      return false;
    }
  }
  client_tool_ = find_client_tool(program_folder_, kClientTool);
  if (client_tool_.empty()) {
    progress_.SetStatus("Cliente mysql não encontrado na pasta do lumetra nem no PATH.");
    return false;
  }
  if (const Status trusted = check_trusted_program(client_tool_); !trusted.ok()) {
    progress_.SetStatus(trusted.failure().message);
    return false;
  }
  for (const TServerType type : {stDados, stControle}) {
    options_[type] =
        std::make_unique<ClientPasswordFile>(database_settings(AConexao, type).password);
    if (options_[type]->path().empty()) {
      progress_.SetStatus("Não foi possível escrever o arquivo de opções do cliente mysql.");
      return false;
    }
  }
  contents.taken = taken_at(contents.folder.filename().string());
  contents.versao = dumped_version(contents.data_dump);
  return true;
}

bool DatabaseRestore::restore_database(const std::string& AConexao, TServerType AServerType,
                                       const fs::path& dump) {
  const ConnectionSettings settings = database_settings(AConexao, AServerType);
  ConnectionSettings server = settings;
  server.database.clear();
  DbConnection connection;
  if (const Status opened = connection.connect(server); !opened.ok()) {
    progress_.SetStatus("Erro ao conectar ao servidor de " +
                        std::string(AServerType == stDados ? "dados: " : "controle: ") +
                        opened.failure().message);
    return false;
  }
  const bool routines = dumped_routines(dump);
  if (!routines)
    progress_.SetStatus("O backup não contém as rotinas (procedures e functions) de " +
                        settings.database + "; as atuais são mantidas.");
  if (const Status created = connection.execute("CREATE DATABASE IF NOT EXISTS " +
                                                quote_identifier(settings.database));
      !created.ok() || !empty_database(connection, settings.database, routines)) {
    if (!created.ok()) progress_.SetStatus(created.failure().message);
    return false;
  }
  // The database's defaults as they were: tables that later versions create take them.
  if (const std::string defaults = dumped_defaults(dump); !defaults.empty()) {
    if (const Status altered = connection.execute(
            "ALTER DATABASE " + quote_identifier(settings.database) + " " + defaults);
        !altered.ok()) {
      progress_.SetStatus(altered.failure().message);
      return false;
    }
  }
  progress_.SetPercentParcial(kLoadStartPercent);
  connection.disconnect();
  return load_dump(settings, *options_[AServerType], dump);
}

bool DatabaseRestore::empty_database(DbConnection& connection, const std::string& database,
                                     bool routines) {
  const std::string schema = connection.quote_text(database);
  const std::string prefix = quote_identifier(database) + ".";
  // Each query gives rows of (what to drop, its name).
  std::vector<std::string> queries = {
      "SELECT 'VIEW', TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " + schema,
      // The restore's mark stays until both databases are loaded.
      "SELECT 'TABLE', TABLE_NAME FROM information_schema.TABLES WHERE TABLE_TYPE <> 'VIEW' AND "
      "TABLE_NAME <> '" +
          std::string(kRestoreMarkTable) + "' AND TABLE_SCHEMA = " + schema};
  if (routines)
    queries.push_back(
        "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
        "ROUTINE_SCHEMA = " +
        schema);
  // Tables that others refer to go in any order.
  if (const Status off = connection.execute("SET FOREIGN_KEY_CHECKS = 0"); !off.ok()) {
    progress_.SetStatus(off.failure().message);
    return false;
  }
  for (const std::string& query : queries) {
    Result<QueryResult> objects = connection.query(query);
    if (!objects.ok()) {
      progress_.SetStatus(objects.failure().message);
      return false;
    }
    for (const std::vector<std::string>& object : objects.value().rows) {
      const Status dropped = connection.execute("DROP " + object[0] + " IF EXISTS " + prefix +
                                                quote_identifier(object[1]));
      if (!dropped.ok()) {
        progress_.SetStatus(dropped.failure().message);
        return false;
      }
    }
  }
  return true;
}

bool DatabaseRestore::load_dump(const ConnectionSettings& settings,
                                const ClientPasswordFile& options, const fs::path& dump) {
  std::vector<std::string> argv = {client_tool_.string(),
                                   "--defaults-file=" + options.path().string()};
  if (!settings.host.empty()) argv.push_back("--host=" + settings.host);
  if (settings.port > 0) argv.push_back("--port=" + std::to_string(settings.port));
  if (!settings.user.empty()) argv.push_back("--user=" + settings.user);
  argv.push_back("--database=" + settings.database);
  argv.push_back("--batch");
  // Opened here, not by the runner: the client reads it through the same open file, so the
  // file's offset tells how much of it the client took.
  const int input = open(dump.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    progress_.SetStatus("Falha ao carregar " + dump.filename().string() + " em " +
                        settings.database + ": " + std::strerror(errno));
    return false;
  }
  ProcessOptions process;
  process.working_folder = program_folder_;
  process.input_fd = input;
  // The client has a process group of its own, out of the terminal's reach: the operator's
  // Ctrl-C ends it here, and the same restore run again starts over.
  load_stalled_ = false;
  process.while_running = load_watch(settings.database, input);
  const Result<ProcessExit> run = run_process(argv, process);
  close(input);
  if (load_stalled_) return false;
  if (stop_requested()) {
    progress_.SetStatus("Carga do banco " + settings.database +
                        " interrompida a pedido do operador.");
    return false;
  }
  // A warning on standard error is no success either: the dump was meant to load silently.
  if (run.ok() && run.value().exit_status == 0 && Trim(run.value().error_output).empty()) {
    progress_.SetPercentParcial(100);
    return true;
  }
  progress_.SetStatus("Falha ao carregar " + dump.filename().string() + " em " + settings.database +
                      ": " + (run.ok() ? Trim(run.value().error_output) : run.failure().message));
  return false;
}

std::function<bool()> DatabaseRestore::load_watch(const std::string& database, int input) {
  using Clock = std::chrono::steady_clock;
  struct Watch {
    Clock::time_point last_progress = Clock::now();
    Clock::time_point next_report = last_progress + kLoadReportInterval;
    off_t taken = 0;
    bool quiet_told = false;
  };
  auto watch = std::make_shared<Watch>();
  struct stat file {};
  const off_t size = fstat(input, &file) == 0 ? file.st_size : 0;
  const std::chrono::seconds limit(
      whole_number_from_environment("LUMETRA_DUMP_STALL_SECONDS", kDefaultLoadStallSeconds, 1));
  return [this, watch, limit, database, input, size] {
    progress_.reporter().process_pending_events();
    if (stop_requested()) return false;
    const Clock::time_point now = Clock::now();
    const off_t taken = lseek(input, 0, SEEK_CUR);
    if (taken > watch->taken) {
      watch->taken = taken;
      watch->last_progress = now;
      watch->quiet_told = false;
      if (size > 0)
        progress_.SetPercentParcial(kLoadStartPercent +
                                    static_cast<int>((100 - kLoadStartPercent) * taken / size));
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - watch->last_progress);
    if (quiet >= limit) {
      progress_.SetStatus("Carga do banco " + database + " encerrada: o cliente mysql não leu " +
                          "nada do backup em " + std::to_string(quiet.count()) + " s.");
      load_stalled_ = true;
      return false;
    }
    if (quiet >= kLoadQuietNotice && !watch->quiet_told) {
      progress_.SetStatus("Carga do banco " + database + ": nada lido do backup há " +
                          std::to_string(quiet.count()) +
                          " s; a conexão com o servidor pode ter parado, ou uma tabela está "
                          "bloqueada por outra sessão.");
      watch->quiet_told = true;
    }
    if (now >= watch->next_report && size > 0) {
      watch->next_report = now + kLoadReportInterval;
      progress_.SetStatus("Carga do banco " + database + ": " +
                          std::to_string(100 * watch->taken / size) + "% do backup lido");
    }
    return true;
  };
}

}  // namespace lumetra
