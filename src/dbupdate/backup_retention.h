// backup_retention.h: which backups stay once a run succeeded, and how many there are and how
// much they take. Only folders named as a backup names its own are ever looked at: anything
// else in the backup root belongs to someone else and is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.h"

namespace lumetra {

struct BackupUsage {
  std::size_t count = 0;
  std::uintmax_t bytes = 0;
};

// True for a name a backup gives its folder: twelve digits (the minute it was taken), then
// optionally "-" and the label of a restore's copy, then optionally "-" and three digits.
bool is_backup_folder_name(std::string_view name);

// The backup folders below root, complete or not, oldest first: by the minute in their name,
// then by when their record was written, then by name.
std::vector<std::filesystem::path> backup_folders(const std::filesystem::path& root);

// How many backup folders there are below root and the bytes of their files.
BackupUsage backup_usage(const std::filesystem::path& root);

// Of backups whose data dumps hold `versions` (oldest first; empty when unknown), those that
// stay: the `kept` newest, and the backup taken by the run that last applied a version, which
// holds the state before it: the newest backup whose version is older than the next one known
// after it (a later backup's, else versao_atual, the database's now). A restore's copy is one
// of the backups like any other: it holds what the restore replaced.
std::vector<bool> backups_to_keep(const std::vector<std::string>& versions, int kept,
                                  const std::string& versao_atual);

// Removes the complete backups below root that backups_to_keep does not keep, with a line for
// each folder removed or that could not be removed. A folder without a complete backup in it
// is left: another installation sharing the root may be writing it now.
void remove_old_backups(Progress& progress, const std::filesystem::path& root, int kept,
                        const std::string& versao_atual);

}  // namespace lumetra
