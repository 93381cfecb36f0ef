// folder_mark.cpp: a shared record lock (an open-file-description lock, so that it ends with
// the open folder as FolderLock's flock does) on the folder's first byte. Linux keeps record
// locks and flock apart, so a mark never meets a FolderLock.
#include "platform/folder_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/error_text.h"

namespace lumetra {
namespace {

// The one byte every mark covers.
flock mark_range(short type) {
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

Result<FolderMark> FolderMark::place(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir a pasta", folder, errno);
  flock range = mark_range(F_RDLCK);
  if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    const int error = errno;
    close(fd);
    return file_failure("não foi possível marcar a pasta", folder, error);
  }
  return FolderMark(fd);
}

Result<bool> FolderMark::held(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir a pasta", folder, errno);
  // Asks whether an exclusive lock could be placed: only a mark stands in its way.
  flock range = mark_range(F_WRLCK);
  const int asked = fcntl(fd, F_OFD_GETLK, &range);
  const int error = errno;
  close(fd);
  if (asked != 0) return file_failure("não foi possível consultar a pasta", folder, error);
  return range.l_type != F_UNLCK;
}

FolderMark::~FolderMark() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace lumetra
