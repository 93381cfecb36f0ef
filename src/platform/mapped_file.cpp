// mapped_file.cpp: MappedFile over mmap, and pread for the bytes read without the mapping.
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/error_text.h"

namespace lumetra {
namespace {

// The most the system maps around a page that is read, in one aligned block.
constexpr std::uintptr_t kFaultAround = 64 * 1024;

}  // namespace

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
  if (fd_ >= 0) close(fd_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<int> MappedFile::open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir", path, errno);
  return fd;
}

Result<MappedFile> MappedFile::map(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return file_failure("não foi possível consultar", path, code);
  }
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    close(fd);
    return file_failure("não foi possível mapear na memória", path,
                        S_ISREG(info.st_mode) ? EINVAL : ENODEV);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    const int code = errno;
    close(fd);
    return file_failure("não foi possível mapear na memória", path, code);
  }
  return MappedFile(fd, static_cast<const unsigned char*>(data), size);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  Result<int> fd = open_for_reading(path);
  if (!fd.ok()) return fd.failure();
  return map(fd.value(), path);
}

void MappedFile::release(std::span<const unsigned char> bytes) const {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data_);  // page-aligned, as mapped
  const auto first = std::max(start, reinterpret_cast<std::uintptr_t>(bytes.data()));
  const auto end = std::min(start + size_, first + bytes.size());
  // A read maps the pages around it too, in blocks of up to 64 KiB: those before the range are
  // given back with it, or they would stay behind.
  const std::uintptr_t from = std::max(start, first / kFaultAround * kFaultAround);
  const std::uintptr_t to = (end + page - 1) / page * page;
  if (data_ == nullptr || to <= from) return;
  // The mapping is private and never written, so dropping its pages loses nothing: a page
  // that also holds bytes still needed is read again when they are.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool MappedFile::read_at(std::size_t offset, std::span<unsigned char> into) const {
  if (fd_ < 0 || offset > size_ || into.size() > size_ - offset) return false;
  while (!into.empty()) {
    const ssize_t read = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    into = into.subspan(static_cast<std::size_t>(read));
    offset += static_cast<std::size_t>(read);
  }
  return true;
}

}  // namespace lumetra
