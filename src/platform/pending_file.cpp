// pending_file.cpp: PendingFile over POSIX calls: exclusive creation of a unique name in the
// target's folder, futimens, fsync and rename.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace lumetra {
namespace {

Failure system_failure(const std::string& what, const std::filesystem::path& path) {
  const int code = errno;
  return Failure{code, what + " " + path.string() + ": " + std::strerror(code)};
}

std::filesystem::path temp_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  // Hidden, and unique among the processes and calls that write into the same folder.
  std::string name = ".";
  name += target.filename().string();
  for (const std::string& part : {std::to_string(getpid()), std::to_string(++counter)})
    name.append(".").append(part);
  name += ".part";
  return target.parent_path() / name;
}

}  // namespace

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, bool executable) {
  const mode_t mode = executable ? 0777 : 0666;  // narrowed by the umask as for any new file
  // Where there is no old file to keep, the new one is written in place: no rename to pay.
  const int direct = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (direct >= 0) return PendingFile(direct, target, target);
  // Only an existing file calls for a temporary name; any other refusal (a missing folder,
  // no permission) would meet the temporary file alike, and is reported under the real name.
  if (errno != EEXIST) return system_failure("create", target);
  for (;;) {
    std::filesystem::path temp = temp_name(target);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return PendingFile(fd, std::move(temp), target);
    if (errno != EEXIST) return system_failure("create", temp);
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_.c_str());
}

Status PendingFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure("write", temp_);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status PendingFile::set_times(std::time_t time) {
  const timespec times[2] = {{time, 0}, {time, 0}};
  if (futimens(fd_, times) != 0) return system_failure("set times of", temp_);
  return {};
}

Status PendingFile::flush() {
  if (fsync(fd_) != 0) return system_failure("flush", temp_);
  return {};
}

Status PendingFile::close_file() {
  if (close(std::exchange(fd_, -1)) != 0) return system_failure("close", temp_);
  return {};
}

Status PendingFile::commit() {
  if (temp_ != target_ && std::rename(temp_.c_str(), target_.c_str()) != 0)
    return system_failure("replace", target_);
  committed_ = true;
  return {};
}

}  // namespace lumetra
