// atomic_file.cpp: whole-file reads and temp-file-plus-rename writes over POSIX calls.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error_text.h"

namespace lumetra {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a late write error (NFS, full disk) is seen; false with errno set.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The path whose directory entry gets replaced: a symbolic link is followed so that a
// linked settings file stays a link.
std::filesystem::path target_of(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::read_symlink(path, error);
  if (error) return path;
  return target.is_absolute() ? target : path.parent_path() / target;
}

Status write_all(int fd, std::string_view content, const std::filesystem::path& temp) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return file_failure("não foi possível gravar", temp, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return Status();
}

// The next bytes of the file into buffer; 0 at its end.
Result<std::size_t> read_block(int fd, std::span<char> buffer, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return file_failure("não foi possível ler", path, errno);
  }
}

// The mode the new file gets.
mode_t mode_for(const std::filesystem::path& target, FileAccess access) {
  if (access == FileAccess::kPrivate) return 0600;
  struct stat old_state {};
  if (::stat(target.c_str(), &old_state) == 0) return old_state.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// Writes the new content into the open temporary file at temp.
using ContentWriter = std::function<Status(int fd, const std::string& temp)>;

// The folder in which target is replaced.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The temporary files of a target are named "." + its name + kTempMark + six random characters,
// a mark that tells them from any file of the user's.
constexpr std::string_view kTempMark = ".lumetra-";
constexpr std::size_t kTempRandom = 6;

// Removes the temporary files of target that writers left when they died before their rename
// (a power cut, a killed program): each writer holds its file locked until it is renamed or
// removed, so a file that can be locked has no writer any more.
void remove_abandoned_temps(const std::filesystem::path& folder, const std::string& name) {
  const std::string prefix = "." + name + std::string(kTempMark);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (file.size() != prefix.size() + kTempRandom || file.compare(0, prefix.size(), prefix) != 0)
      continue;
    FileDescriptor fd(::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(entry->path().c_str());
  }
}

// A new temporary file for target, locked. Its lock lives as long as the descriptor or a
// duplicate of it; a file removed as abandoned before it was locked is left for another.
Result<int> create_locked_temp(const std::filesystem::path& folder, const std::string& name,
                               std::string& temp) {
  for (;;) {
    temp =
        (folder / ("." + name + std::string(kTempMark) + std::string(kTempRandom, 'X'))).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
      return file_failure("não foi possível criar um arquivo temporário em", folder, errno);
    struct stat state {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &state) == 0 && state.st_nlink > 0) return fd;
    ::close(fd);
  }
}

Status replace_with(const std::filesystem::path& path, FileAccess access,
                    const ContentWriter& write_content) {
  const std::filesystem::path target = target_of(path);
  const std::filesystem::path folder = folder_of(target);
  const std::string name = target.filename().string();
  remove_abandoned_temps(folder, name);
  std::string temp;
  const Result<int> created = create_locked_temp(folder, name, temp);
  if (!created.ok()) return created.failure();
  FileDescriptor fd(created.value());
  // Keeps the lock while fd is closed before the rename.
  const FileDescriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (lock.get() < 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return file_failure("não foi possível duplicar o descritor de", temp, code);
  }

  const mode_t mode = mode_for(target, access);
  Status written = write_content(fd.get(), temp);
  if (written.ok() && ::fsync(fd.get()) != 0)
    written = file_failure("não foi possível gravar no disco", temp, errno);
  if (written.ok() && ::fchmod(fd.get(), mode) != 0)
    written = file_failure("não foi possível ajustar as permissões de", temp, errno);
  if (written.ok() && !fd.close()) written = file_failure("não foi possível fechar", temp, errno);
  if (written.ok() && ::rename(temp.c_str(), target.c_str()) != 0)
    written = file_failure("não foi possível renomear " + temp + " para", target, errno);
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return file_failure("não foi possível abrir", path, errno);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const Result<std::size_t> got = read_block(fd.get(), buffer, path);
    if (!got.ok()) return got.failure();
    if (got.value() == 0) break;
    content.append(buffer, got.value());
  }
  return std::optional<std::string>(std::move(content));
}

Status replace_file(const std::filesystem::path& path, std::string_view content,
                    FileAccess access) {
  return replace_with(path, access, [content](int fd, const std::string& temp) {
    return write_all(fd, content, temp);
  });
}

Status copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to,
                         FileAccess access, const BlockTransform& transform,
                         std::string_view head) {
  const auto copy = [&](int fd, const std::string& temp) -> Status {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return file_failure("não foi possível abrir", from, errno);
    if (!head.empty()) {
      std::vector<char> first(head.begin(), head.end());
      if (transform) transform(first);
      if (Status written = write_all(fd, {first.data(), first.size()}, temp); !written.ok())
        return written;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      const Result<std::size_t> got = read_block(in.get(), buffer, from);
      if (!got.ok()) return got.failure();
      if (got.value() == 0) return Status();
      const std::span<char> block(buffer.data(), got.value());
      if (transform) transform(block);
      if (Status written = write_all(fd, {block.data(), block.size()}, temp); !written.ok())
        return written;
    }
  };
  if (Status copied = replace_with(to, access, copy); !copied.ok()) return copied;
  // The new name must be on the disk before the caller removes the only other copy.
  return flush_folder(folder_of(target_of(to)));
}

Status flush_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    return file_failure("não foi possível gravar no disco", folder, errno);
  return Status();
}

Status create_private_file(const std::filesystem::path& path) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return file_failure("não foi possível criar", path, errno);
  // An existing file keeps its mode through O_CREAT, and the umask may take bits from a new one.
  if (::fchmod(fd.get(), 0600) != 0)
    return file_failure("não foi possível ajustar as permissões de", path, errno);
  if (!fd.close()) return file_failure("não foi possível fechar", path, errno);
  return Status();
}

}  // namespace lumetra
