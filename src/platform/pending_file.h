// pending_file.h: PendingFile, new content for a file written beside it under a temporary
// name and put in its place by one rename, so the old file stays whole until the new one is.
// Where no file of that name exists yet, the content is written under the name itself.
#pragma once

#include <ctime>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace lumetra {

class PendingFile {
 public:
  // Creates an empty temporary file in the folder of `target` (which must exist), with the
  // permissions a new file gets there, plus execute permission when `executable`.
  static Result<PendingFile> create(const std::filesystem::path& target, bool executable);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~PendingFile();

  Status write(std::span<const unsigned char> bytes);
  // Sets the last-access and last-write times (whole seconds).
  Status set_times(std::time_t time);
  // Flushes the written content to the disk.
  Status flush();
  // Ends the writing; a failure here means the content may not all be on the disk.
  Status close_file();
  // Renames the closed file over the target. After a failure it may be called again.
  Status commit();

 private:
  PendingFile(int fd, std::filesystem::path temp, std::filesystem::path target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool committed_ = false;
};

}  // namespace lumetra
