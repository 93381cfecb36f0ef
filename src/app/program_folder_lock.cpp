// program_folder_lock.cpp: the folder lock with the operator's message.
#include "app/program_folder_lock.h"

#include <cerrno>

namespace lumetra {

// EWOULDBLOCK gets the operator's message naming the folder; any other failure shows its own
// message. On success the lock moves into the optional, so it stays held with the caller.
std::optional<FolderLock> lock_program_folder(const std::filesystem::path& folder,
                                              Reporter& reporter) {
  Result<FolderLock> lock = FolderLock::acquire(folder);
  if (lock.ok()) return std::move(lock).value();
  reporter.show_message(
      DialogKind::kError,
      lock.failure().code == EWOULDBLOCK
          ? "Outra execução do Lumetra está em andamento na pasta " + folder.string() + "."
          : lock.failure().message,
      "");
  return std::nullopt;
}

}  // namespace lumetra
