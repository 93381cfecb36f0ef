// run_summary.h: RunSummary, what one update run did: the database version before and after,
// each stage with its result, the backup folder. The stages fill it in through their Progress;
// the run prints it, with the update log's place, just before its last line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// Whether a database at version now is older than the published version; no value when either
// is unknown or not a version.
std::optional<bool> database_behind(std::string_view now, std::string_view published);

struct RunSummary {
  struct Stage {
    std::string name;
    bool succeeded = false;
  };

  std::string version_before;           // empty until the database's version was read
  std::string version_after;            // empty unless read again after a database update
  std::string published;                // the newest version on the server; empty if unknown
  std::vector<Stage> stages;            // in the order they ran
  std::filesystem::path backup_folder;  // empty unless a backup completed
  bool backup_failed = false;           // a backup was begun and did not complete

  void add_stage(std::string name, bool succeeded) {
    stages.push_back({std::move(name), succeeded});
  }
  // The summary's lines; update_log is the update log's file, empty when it is not written.
  std::vector<std::string> lines(const std::filesystem::path& update_log) const;
};

}  // namespace lumetra
