// folder_lock.cpp: flock on the folder itself, opened close-on-exec so that the programs the
// run starts (the dump tool, the swap script) do not keep the lock after it ends.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error_text.h"

namespace lumetra {

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir a pasta", folder, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return file_failure("não foi possível travar a pasta", folder, error);
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace lumetra
