// folder_lock.h: FolderLock, an advisory lock on a folder held for as long as the object lives,
// so that two runs of the program never work in the same program folder at once. The lock
// belongs to the open folder, so it ends with the process, however the process ends.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumetra {

class FolderLock {
 public:
  // Takes the lock without waiting. A failure with code EWOULDBLOCK means that another
  // process holds it; any other failure names the folder and the system's reason.
  static Result<FolderLock> acquire(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace lumetra
