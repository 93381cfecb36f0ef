// log.cpp: the update log file, written under one process-wide lock.
#include "common/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/program_file.h"
#include "common/text.h"

namespace lumetra {

bool UpdateLogEnabled = false;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct UpdateLog {
  std::mutex lock;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::filesystem::path program_folder;
  std::function<void(const std::string&)> failure_handler;
  bool failure_shown = false;
};

UpdateLog& update_log() {
  static UpdateLog log;
  return log;
}

std::string format_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

Failure io_failure(const std::string& what, const std::filesystem::path& path) {
  const int code = errno;
  return Failure{code, what + " " + path.string() + ": " + std::strerror(code)};
}

// Opens today's file for appending, creating the folder "logs" when missing.
Status open_file(UpdateLog& log) {
  std::filesystem::path base = log.program_folder;
  if (base.empty()) base = executable_path().parent_path();
  const std::filesystem::path folder = base / "logs";
  std::error_code ignored;
  std::filesystem::create_directory(folder, ignored);  // a failure shows at the open below
  const std::filesystem::path path = folder / ("logatu_" + format_now("%Y%m%d") + ".txt");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return io_failure("Cannot open", path);
  log.file.reset(file);
  return Status();
}

}  // namespace

void TLogQuelmar::Log(std::string_view, TLogType, bool) {}

Status TLogQuelmar::LogAtualizacao(std::string_view ATexto) {
  const std::string text = Trim(ATexto);
  if (text.empty()) return Status();
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (!UpdateLogEnabled) return Status();
  if (!log.file) {
    if (Status opened = open_file(log); !opened.ok()) return opened;
  }
  const std::string line = format_now("%x %X") + ": " + text + "\r\n";
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), log.file.get()) == line.size() &&
                       std::fflush(log.file.get()) == 0;
  if (!written) {
    const int code = errno;
    log.file.reset();
    return Failure{code, std::string("Cannot write the update log: ") + std::strerror(code)};
  }
  return Status();
}

void AppendUpdateLog(std::string_view ATexto) {
  if (Trim(ATexto).empty()) return;
  const Status written = TLogQuelmar::LogAtualizacao(ATexto);
  UpdateLog& log = update_log();
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(log.lock);
    if (written.ok()) {
      log.failure_shown = false;
      return;
    }
    if (log.failure_shown) return;
    log.failure_shown = true;
    handler = log.failure_handler;
  }
  if (handler) handler("Falha ao gravar o log de atualização: " + written.failure().message);
}

void WriteLogEntry(std::string_view AOrigem, std::string_view ATexto, TLogType AType,
                   bool ATraduz) {
  if (ATexto.empty()) return;
  std::string entry(AOrigem);
  if (!AOrigem.empty()) entry += ": ";
  entry += ATexto;
  TLogQuelmar::Log(entry, AType, ATraduz);
}

void set_update_log_program_folder(const std::filesystem::path& folder) {
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.program_folder = folder;
}

void set_update_log_failure_handler(std::function<void(const std::string&)> handler) {
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.failure_handler = std::move(handler);
}

void close_update_log() {
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.file.reset();
}

}  // namespace lumetra
