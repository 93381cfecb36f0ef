// pending_file.cpp: PendingFile over POSIX calls: an unnamed file (O_TMPFILE) named by linkat,
// or exclusive creation of a unique name in the target's folder, the old file's mode and owner,
// futimens, rename and syncfs.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/error_text.h"

namespace lumetra {
namespace {

constexpr std::string_view kSuffix = ".part";
// The target's name in a temporary name is cut here, so that the longest target name still
// leaves room for the process number and the counter within a file name's 255 bytes.
constexpr std::size_t kMaxNameInTemporary = 200;

// Unnamed files hold a descriptor each until they are named; a package's worth of them must
// leave the process enough for everything else.
std::atomic<long> held_unnamed{0};

long unnamed_budget() {
  static const long budget = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0L;
    return static_cast<long>(std::min<rlim_t>(limit.rlim_cur / 4, 4096));
  }();
  return budget;
}

// An unnamed file gets its name through /proc (linkat with AT_EMPTY_PATH needs a privilege);
// without /proc none is made, as it could never be named.
bool can_name_unnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::filesystem::path temp_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  // Hidden, and unique among the processes and calls that write into the same folder.
  std::string name = ".";
  name += target.filename().string().substr(0, kMaxNameInTemporary);
  for (const std::string& part : {std::to_string(getpid()), std::to_string(++counter)})
    name.append(".").append(part);
  name += kSuffix;
  return target.parent_path() / name;
}

// Gives the new file what the old one had: owner (which only root may give) first, as a
// change of owner clears permission bits the change of mode then sets.
Status take_over(int fd, const struct stat& old, bool executable,
                 const std::filesystem::path& temp) {
  if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0)
    return file_failure("não foi possível ajustar o dono de", temp, errno);
  mode_t mode = old.st_mode & 0777;
  if (executable) mode |= (mode & 0444) >> 2;
  if (fchmod(fd, mode) != 0)
    return file_failure("não foi possível ajustar as permissões de", temp, errno);
  return {};
}

// Removes `suffix` from the end of `text`, true when it was there.
bool cut_suffix(std::string_view& text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
    return false;
  text.remove_suffix(suffix.size());
  return true;
}

// Removes ".DIGITS" from the end of `text` and gives the number, 0 when it is not there.
unsigned long cut_number(std::string_view& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == text.size()) return 0;
  const std::string_view digits = text.substr(dot + 1);
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0') return 0;
  text = text.substr(0, dot);
  return number;
}

}  // namespace

std::optional<PendingFile> PendingFile::create_unnamed(const std::filesystem::path& target,
                                                       mode_t mode) {
  if (!can_name_unnamed() || held_unnamed.load() >= unnamed_budget()) return std::nullopt;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // A file system without O_TMPFILE refuses it; any other refusal meets the named file alike.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return std::nullopt;
  PendingFile file(fd, {}, target);
  file.unnamed_ = true;
  ++held_unnamed;
  struct stat info {};
  if (fstat(fd, &info) == 0) file.device_ = info.st_dev;
  return file;
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, bool executable,
                                        Placement placement) {
  const mode_t mode = executable ? 0777 : 0666;  // narrowed by the umask as for any new file
  if (placement == Placement::kDirectWhenNew) {
    // Where there is no old file to keep, the new one is written in place: no rename to pay.
    const int direct = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (direct >= 0) {
      PendingFile file(direct, target, target);
      struct stat info {};
      if (fstat(direct, &info) == 0) file.device_ = info.st_dev;
      return file;
    }
    // Only an existing file calls for a temporary name; any other refusal (a missing folder,
    // no permission) would meet the temporary file alike, and is reported under the real name.
    if (errno != EEXIST) return file_failure("não foi possível criar", target, errno);
  }
  struct stat old {};
  const bool exists = lstat(target.c_str(), &old) == 0;
  // A new file needs no name before it is complete: made unnamed, it is given the target's
  // name at once.
  if (!exists) {
    if (std::optional<PendingFile> unnamed = create_unnamed(target, mode))
      return std::move(*unnamed);
  }
  const bool replaces_file = exists && S_ISREG(old.st_mode);
  for (;;) {
    std::filesystem::path temp = temp_name(target);
    // Private until it has the old file's mode, which may be narrower than a new file's.
    const int fd =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces_file ? 0600 : mode);
    if (fd < 0 && errno == EEXIST) continue;
    // The operator knows the file by its own name, not by the temporary one.
    if (fd < 0) return file_failure("não foi possível criar", target, errno);
    PendingFile file(fd, std::move(temp), target);
    if (replaces_file) {
      if (Status taken = take_over(fd, old, executable, file.temp_); !taken.ok())
        return taken.failure();
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) file.device_ = info.st_dev;
    return file;
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      unnamed_(std::exchange(other.unnamed_, false)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      device_(other.device_),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  // An unnamed file goes with its descriptor.
  if (unnamed_) --held_unnamed;
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

Status PendingFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return file_failure("não foi possível gravar", unnamed_ ? target_ : temp_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status PendingFile::set_times(std::time_t time) {
  const timespec times[2] = {{time, 0}, {time, 0}};
  if (futimens(fd_, times) != 0)
    return file_failure("não foi possível ajustar a data de", unnamed_ ? target_ : temp_, errno);
  return {};
}

Status PendingFile::close_file() {
  // Closed, an unnamed file would be gone.
  if (unnamed_) return {};
  if (close(std::exchange(fd_, -1)) != 0)
    return file_failure("não foi possível fechar", temp_, errno);
  return {};
}

Status PendingFile::name_unnamed() {
  const std::string source = descriptor_path(fd_);
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return {};
  if (errno != EEXIST) return file_failure("não foi possível criar", target_, errno);
  // A file came under the name since (a later entry of the same name, another process): the new
  // content replaces it as it replaces any file, by a rename.
  for (;;) {
    const std::filesystem::path temp = temp_name(target_);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return file_failure("não foi possível criar", target_, errno);
    }
    if (std::rename(temp.c_str(), target_.c_str()) != 0) {
      const Failure failure = file_failure("não foi possível substituir", target_, errno);
      unlink(temp.c_str());
      return failure;
    }
    return {};
  }
}

Status PendingFile::commit() {
  if (committed_) return {};
  if (unnamed_) {
    if (Status named = name_unnamed(); !named.ok()) return named;
    unnamed_ = false;
    --held_unnamed;
    committed_ = true;
    if (close(std::exchange(fd_, -1)) != 0)
      return file_failure("não foi possível fechar", target_, errno);
    return {};
  }
  if (temp_ != target_ && std::rename(temp_.c_str(), target_.c_str()) != 0)
    return file_failure("não foi possível substituir", target_, errno);
  committed_ = true;
  return {};
}

Status sync_file_system(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir", path, errno);
  const bool synced = syncfs(fd) == 0;
  const Failure failure =
      synced ? Failure{} : file_failure("não foi possível gravar no disco", path, errno);
  close(fd);
  if (!synced) return failure;
  return {};
}

bool is_abandoned_temporary(std::string_view file_name) {
  std::string_view rest = file_name;
  if (!cut_suffix(rest, kSuffix) || cut_number(rest) == 0) return false;
  const unsigned long pid = cut_number(rest);
  // ".NAME" must be left, with a name of at least one byte.
  if (pid == 0 || pid > 0x7FFFFFFF || rest.size() < 2 || rest[0] != '.') return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace lumetra
