// statement_monitor.h: StatementMonitor, the statement trace of the connection module: the
// statements its connections send, each with its time and, when it failed, the server's error.
// It keeps the last entries in memory and, when a file is set, appends every entry to it.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "database/db_connection.h"

namespace lumetra {

class StatementMonitor : public StatementObserver {
 public:
  static constexpr std::size_t kMaxEntries = 100;

  // Nothing is traced until the monitor is switched on.
  void set_active(bool active) { active_ = active; }
  bool active() const { return active_; }
  // Every entry from now on is also appended to this file (created when missing); an empty
  // path stops that. A file that cannot be written loses its entries and nothing else.
  void set_file(std::filesystem::path file) { file_ = std::move(file); }

  void statement_done(std::string_view sql, const Status& outcome) override;

  // The newest kMaxEntries entries, oldest first.
  const std::deque<std::string>& entries() const { return entries_; }

 private:
  bool active_ = false;
  std::filesystem::path file_;
  std::deque<std::string> entries_;
};

}  // namespace lumetra
