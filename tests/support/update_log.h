// update_log.h: the update log written into a test's folder, and its lines read back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/run_program.h"

namespace lumetra::testing {

// Whether a file of the folder "logs" is an update log ("logatu_yyyymmdd.txt"); the folder also
// holds the record of the last run.
inline bool is_update_log(const std::filesystem::path& file) {
  return file.filename().string().rfind("logatu_", 0) == 0;
}

// The text of the first update log in program_folder/logs; empty when there is none.
inline std::string read_update_log(const std::filesystem::path& program_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(program_folder / "logs", error))
    if (is_update_log(entry.path())) return read_whole_file(entry.path());
  return "";
}

// Switches the update log on into folder/logs for the life of the object.
class ScopedUpdateLog {
 public:
  explicit ScopedUpdateLog(std::filesystem::path folder) : folder_(std::move(folder)) {
    close_update_log();
    set_update_log_program_folder(folder_);
    UpdateLogEnabled = true;
  }
  ~ScopedUpdateLog() {
    close_update_log();
    UpdateLogEnabled = false;
  }
  ScopedUpdateLog(const ScopedUpdateLog&) = delete;
  ScopedUpdateLog& operator=(const ScopedUpdateLog&) = delete;

  // The lines written so far, without their date and time.
  std::vector<std::string> lines() const {
    close_update_log();
    std::vector<std::string> lines;
    if (!std::filesystem::exists(folder_ / "logs")) return lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "logs")) {
      if (!is_update_log(entry.path())) continue;
      std::istringstream content(read_whole_file(entry.path()));
      for (std::string line; std::getline(content, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line.substr(line.find(": ") + 2));
      }
    }
    return lines;
  }
  // Whether one of the lines is exactly `line`.
  bool holds(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace lumetra::testing
