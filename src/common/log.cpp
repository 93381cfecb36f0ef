// log.cpp: the update log file, written under one process-wide lock.
#include "common/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/error_text.h"
#include "common/program_file.h"
#include "common/text.h"

namespace lumetra {

// It is read under the log's lock both when writing and when update_log_path builds the path.
bool UpdateLogEnabled = false;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The lock guards every field. The file stays open from its first line until a write fails or
// close_update_log runs.
struct UpdateLog {
  std::mutex lock;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::filesystem::path program_folder;
  std::filesystem::path path;  // of the file opened last
  std::function<void(const std::string&)> failure_handler;
  bool failure_shown = false;
};

UpdateLog& update_log() {
  // The function-local static is built at first use, and its initialisation is thread-safe under
  // C++11.
  static UpdateLog log;
  return log;
}

std::string format_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  // strftime returns 0 when the text would not fit in 128 bytes, which gives an empty string.
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

// The folder "logs" of the update log.
std::filesystem::path log_folder(const UpdateLog& log) {
  std::filesystem::path base = log.program_folder;
  if (base.empty()) base = executable_path().parent_path();
  return base / "logs";
}

// Opens today's file for appending, creating the folder "logs" when missing.
Status open_file(UpdateLog& log) {
  const std::filesystem::path folder = log_folder(log);
  // The folder's own trouble is the cause to name, not the file's that follows from it.
  std::error_code error;
  // The error is kept but checked after the test below, so a plain file named "logs" is reported
  // as such. An existing folder sets no error.
  std::filesystem::create_directory(folder, error);
  if (std::filesystem::exists(folder) && !std::filesystem::is_directory(folder))
    return Failure{EEXIST, "não foi possível criar a pasta " + folder.string() +
                               ": há um arquivo com esse nome"};
  if (error) {
    errno = error.value();
    return file_failure("não foi possível criar a pasta", folder, errno);
  }
  // The date is fixed at opening, so a file kept open past midnight goes on receiving lines until
  // it is closed or a write fails.
  const std::filesystem::path path = folder / ("logatu_" + format_now("%Y%m%d") + ".txt");
  errno = 0;
  // Binary append writes the CR LF line ends unchanged.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return file_failure("não foi possível abrir o arquivo", path, errno);
  log.file.reset(file);
  log.path = path;
  return Status();
}

}  // namespace

void TLogQuelmar::Log(std::string_view, TLogType, bool) {}

Status TLogQuelmar::LogAtualizacao(std::string_view ATexto) {
  const std::string text = Trim(ATexto);
  // A blank text writes nothing and counts as success.
  if (text.empty()) return Status();
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (!UpdateLogEnabled) return Status();
  if (!log.file) {
    if (Status opened = open_file(log); !opened.ok()) return opened;
  }
  // Brazilian date and time whatever the locale, like the values shared with the Quelmar
  // programs, so one file never mixes two formats.
  const std::string line = format_now("%d/%m/%Y %H:%M:%S") + ": " + text + "\r\n";
  errno = 0;
  // Each line is flushed at once, so lines already written are not held in the stream buffer.
  const bool written = std::fwrite(line.data(), 1, line.size(), log.file.get()) == line.size() &&
                       std::fflush(log.file.get()) == 0;
  if (!written) {
    // errno is saved before the reset, since fclose may change it.
    const int code = errno;
    log.file.reset();
    return Failure{
        code, "não foi possível gravar no arquivo " + log.path.string() + ": " + error_cause(code)};
  }
  return Status();
}

void AppendUpdateLog(std::string_view ATexto) {
  // Without this check, a blank text would pass as a success and clear failure_shown.
  if (Trim(ATexto).empty()) return;
  const Status written = TLogQuelmar::LogAtualizacao(ATexto);
  UpdateLog& log = update_log();
  // The handler is copied under the lock and called after it is released. The mutex is not
  // recursive, so a handler that logged would otherwise deadlock.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(log.lock);
    // A success clears the mark, so the next failure is reported again.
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
  // The separator is added only when there is an origin, giving "origin: text".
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

std::filesystem::path update_log_path() {
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  // The name comes from today's date at the moment of the call, as open_file would build it.
  if (!UpdateLogEnabled) return {};
  if (log.file) return log.path;
  return log_folder(log) / ("logatu_" + format_now("%Y%m%d") + ".txt");
}

void close_update_log() {
  UpdateLog& log = update_log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.file.reset();
}

}  // namespace lumetra
