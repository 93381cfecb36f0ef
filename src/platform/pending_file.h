// pending_file.h: PendingFile, new content for a file written beside it under a hidden
// temporary name (".NAME.PID.N.part") and put in its place by one rename, so the old file
// stays whole until the new one is. Where nothing may appear before the commit, a file that
// does not exist yet is written unnamed in its folder instead (O_TMPFILE) and given its name
// once complete: no second name to create and rename. Also the durability calls that make a batch
// of them survive a power cut, and the recognition of temporary files a killed process left behind.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"

namespace lumetra {

class PendingFile {
 public:
  enum class Placement {
    kDirectWhenNew,    // where no file of that name exists, write under the name itself
    kAlwaysTemporary,  // nothing appears under the name before commit()
  };

  // Creates an empty file for `target`, whose folder must exist. Replacing an existing regular
  // file, the new one gets its permission bits (not setuid, setgid or sticky), its owner and
  // group when running as root, and execute permission where it had read permission when
  // `executable`. A new file gets the permissions a new file gets there, plus execute
  // permission when `executable`. An existing symbolic link at `target` counts as no file:
  // commit() replaces the link itself, never the file it points to. With kAlwaysTemporary,
  // where no file of that name exists, the file is made unnamed when the file system can (it
  // then holds a descriptor until commit; past a share of the process's limit of descriptors,
  // new files take a temporary name again).
  static Result<PendingFile> create(const std::filesystem::path& target, bool executable,
                                    Placement placement);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~PendingFile();

  Status write(std::span<const unsigned char> bytes);
  // Sets the last-access and last-write times (whole seconds).
  Status set_times(std::time_t time);
  // Ends the writing; a failure here means the content may not all be on the disk. An unnamed
  // file stays open until commit(), which names it.
  Status close_file();
  // Renames the closed file over the target, or gives an unnamed file the target's name (over
  // a file that appeared there meanwhile). After a failure it may be called again.
  Status commit();

  const std::filesystem::path& target() const { return target_; }
  // The file system the file is written on.
  dev_t device() const { return device_; }

 private:
  PendingFile(int fd, std::filesystem::path temp, std::filesystem::path target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  static std::optional<PendingFile> create_unnamed(const std::filesystem::path& target,
                                                   mode_t mode);
  Status name_unnamed();

  int fd_ = -1;
  bool unnamed_ = false;  // made with O_TMPFILE and not named yet
  std::filesystem::path temp_;
  std::filesystem::path target_;
  dev_t device_ = 0;
  bool committed_ = false;
};

// Writes every file, folder entry and rename of the file system holding `path` to the disk.
Status sync_file_system(const std::filesystem::path& path);

// True when `file_name` is a temporary name that PendingFile gives (".NAME.PID.N.part") and
// the process PID is no longer running: what a killed run left behind. A live process's file,
// and any name that only looks alike, is never taken for one.
bool is_abandoned_temporary(std::string_view file_name);

}  // namespace lumetra
