// backup_retention.cpp: the backup folders of a root, the ones kept and the removal of the rest.
#include "dbupdate/backup_retention.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>

#include "common/error_text.h"
#include "common/version.h"
#include "dbupdate/backup.h"
#include "dbupdate/backup_record.h"
#include "dbupdate/database_restore.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The number of digits that open every backup folder name.
constexpr std::size_t kStampLength = 12;

bool all_digits(std::string_view text) {
  // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// True when B is a version newer than A; a text that is not a version compares as neither.
bool older(const std::string& A, const std::string& B) {
  // A version that cannot be compared gives nullopt, read here as false.
  return version_newer(A, B).value_or(false);
}

}  // namespace

bool is_backup_folder_name(std::string_view name) {
  // Examples: "202601090805" and "202601090805-002" pass; "202601090805-02" fails on its length.
  if (name.size() < kStampLength || !all_digits(name.substr(0, kStampLength))) return false;
  name.remove_prefix(kStampLength);
  const std::string label = std::string("-") + kBeforeRestoreLabel;
  // The label is removed at most once, and only right after the stamp.
  if (name.substr(0, label.size()) == label) name.remove_prefix(label.size());
  return name.empty() || (name.size() == 4 && name[0] == '-' && all_digits(name.substr(1)));
}

std::vector<fs::path> backup_folders(const fs::path& root) {
  using Key = std::tuple<std::string, fs::file_time_type, std::string>;
  // Tuples compare field by field, so the sort goes by stamp (equal-length digit strings sort as
  // numbers), then end time, then full name.
  std::vector<std::pair<Key, fs::path>> found;
  std::error_code error;
  // With an error_code, a root that cannot be opened gives an empty range and so no folders.
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // is_directory follows links, so is_symlink is what keeps a link to a folder out.
    if (!is_backup_folder_name(name) || !entry.is_directory(ignored) || entry.is_symlink(ignored))
      continue;
    // Two backups of the same minute, one a restore's copy, are told apart by when they ended.
    const fs::file_time_type ended = fs::last_write_time(entry.path() / kBackupRecordName, ignored);
    found.push_back(
        {{name.substr(0, kStampLength), ignored ? fs::file_time_type::min() : ended, name},
         entry.path()});
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> folders;
  for (const auto& [key, folder] : found) folders.push_back(folder);
  return folders;
}

// Every backup folder counts, complete or not; files in subfolders are added, and links are not.
BackupUsage backup_usage(const fs::path& root) {
  BackupUsage usage;
  for (const fs::path& folder : backup_folders(root)) {
    ++usage.count;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
      std::error_code ignored;
      if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
        usage.bytes += entry.file_size(ignored);
    }
  }
  return usage;
}

std::vector<bool> backups_to_keep(const std::vector<std::string>& versions, int kept,
                                  const std::string& versao_atual) {
  const std::size_t count = versions.size();
  std::vector<bool> keep(count, false);
  // A negative kept counts as 0, and a kept above count keeps all. Example: versions
  // {"1.0","1.1","1.2"}, kept 1, versao_atual "1.2": index 2 is kept as newest; the loop finds
  // "1.2" not older than "1.2", then "1.1" older than "1.2", and keeps index 1.
  const std::size_t newest = std::min(count, static_cast<std::size_t>(std::max(kept, 0)));
  std::fill(keep.end() - static_cast<std::ptrdiff_t>(newest), keep.end(), true);
  std::string after = versao_atual;
  // Walks from count-1 down to 0 without the unsigned index wrapping.
  for (std::size_t i = count; i-- > 0;) {
    if (older(versions[i], after)) {
      keep[i] = true;
      break;
    }
    // An unknown version leaves after as it was, so the next older backup is compared with the
    // last version known.
    if (!versions[i].empty()) after = versions[i];
  }
  return keep;
}

void remove_old_backups(Progress& progress, const fs::path& root, int kept,
                        const std::string& versao_atual) {
  // An empty root means there is no backup root, so nothing is removed.
  if (root.empty()) return;
  std::vector<fs::path> complete;
  std::vector<std::string> versions;
  for (const fs::path& folder : backup_folders(root)) {
    if (!is_complete_backup(folder)) continue;
    complete.push_back(folder);
    // versions stays parallel to complete: index i of both describes the same folder.
    versions.push_back(dumped_version(folder / "shop.sql"));
  }
  const std::vector<bool> keep = backups_to_keep(versions, kept, versao_atual);
  for (std::size_t i = 0; i < complete.size(); ++i) {
    if (keep[i]) continue;
    std::error_code error;
    fs::remove_all(complete[i], error);
    // A folder that cannot be removed is reported, and the loop goes on to the rest.
    if (error)
      progress.SetStatus("Não foi possível remover o backup antigo " + complete[i].string() + ": " +
                         error_cause(error));
    else
      progress.SetStatus("Backup antigo removido: " + complete[i].string());
  }
}

}  // namespace lumetra
