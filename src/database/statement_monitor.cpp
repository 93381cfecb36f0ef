// statement_monitor.cpp: trace entries as "<local time> <statement>", followed on the next line
// by "  -> error <code>: <message>" when the statement failed.
#include "database/statement_monitor.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace lumetra {
namespace {

// The local time as "YYYY-MM-DD HH:MM:SS.mmm"; seconds and milliseconds come from one clock
// reading, so they agree.
std::string local_time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder of milliseconds since the epoch, always 0 to 999; "%03d" pads it, so 7 becomes
  // ".007".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char fraction[8] = {};
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  return std::string(text) + fraction;
}

}  // namespace

void StatementMonitor::statement_done(std::string_view sql, const Status& outcome) {
  if (!active_) return;
  std::string entry = local_time_stamp() + " " + std::string(sql);
  if (!outcome.ok())
    entry +=
        "\n  -> error " + std::to_string(outcome.failure().code) + ": " + outcome.failure().message;
  // Each entry opens the file again in append mode; when it cannot be opened the entry is lost
  // there but still kept in memory.
  if (!file_.empty()) std::ofstream(file_, std::ios::app | std::ios::binary) << entry << "\n";
  entries_.push_back(std::move(entry));
  // The 101st entry pushes out the oldest, so at most kMaxEntries stay.
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

}  // namespace lumetra
