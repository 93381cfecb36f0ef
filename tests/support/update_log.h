// update_log.h: the update log switched on for one test, written into the test's own folder,
// and read back as its lines without their date and time.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/run_program.h"

namespace lumetra::testing {

class ScopedUpdateLog {
 public:
  explicit ScopedUpdateLog(const std::filesystem::path& folder) : folder_(folder) {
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

  // Every line written so far, in order, without "<date> <time>: ".
  std::vector<std::string> lines() const {
    close_update_log();
    std::vector<std::string> lines;
    const std::filesystem::path logs = folder_ / "logs";
    if (!std::filesystem::exists(logs)) return lines;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      std::istringstream content(read_whole_file(entry.path()));
      for (std::string line; std::getline(content, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line.substr(line.find(": ") + 2));
      }
    }
    return lines;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace lumetra::testing
