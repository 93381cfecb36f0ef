// folder_mark.h: FolderMark, a mark that a process holds on a folder to say that it has the
// folder open (an operator's window), without keeping anyone out: any number of processes may
// hold one, and a FolderLock is taken over it as if it were not there. Like the lock, the mark
// belongs to the open folder, so it ends with the process, however the process ends.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumetra {

class FolderMark {
 public:
  // Places a mark on folder. A failure names the folder and the system's reason.
  static Result<FolderMark> place(const std::filesystem::path& folder);
  // Whether any process holds a mark on folder now.
  static Result<bool> held(const std::filesystem::path& folder);

  FolderMark(FolderMark&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderMark& operator=(FolderMark&&) = delete;
  FolderMark(const FolderMark&) = delete;
  FolderMark& operator=(const FolderMark&) = delete;
  ~FolderMark();

 private:
  explicit FolderMark(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace lumetra
