// log.h: the two log entry points. AppendUpdateLog writes the daily update log
// "logs/logatu_yyyymmdd.txt" beside the program when the program was started with -log;
// WriteLogEntry is the general log, switched off in this system.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra {

enum TLogType { ltInfo, ltError, ltTEF };

// Set by start-up when the command line holds -log or /log; never cleared.
extern bool UpdateLogEnabled;

class TLogQuelmar {
 public:
  // General log: every entry is dropped.
  static void Log(std::string_view ATexto, TLogType AType, bool ATraduz);
  // Writes one line ("<date> <time>: <trimmed text>" CR LF) when UpdateLogEnabled, opening
  // the file at the first line. A failure leaves the file closed, so the next line tries again.
  static Status LogAtualizacao(std::string_view ATexto);
};

// Never stops the program: a failure is handed once to the failure handler (until a later
// line succeeds again) and otherwise ignored. Blank texts are dropped.
void AppendUpdateLog(std::string_view ATexto);

void WriteLogEntry(std::string_view AOrigem, std::string_view ATexto, TLogType AType, bool ATraduz);

// The folder that holds "logs"; the executable's folder unless set. Takes effect at the next
// opening of the file.
void set_update_log_program_folder(const std::filesystem::path& folder);
// Receives the text to show when the update log cannot be written.
void set_update_log_failure_handler(std::function<void(const std::string&)> handler);
// The update log's file: the one open, else the one the next line would open; empty when
// the log is off.
std::filesystem::path update_log_path();
// Closes the file (program end); the next line opens it again, appending.
void close_update_log();

}  // namespace lumetra
