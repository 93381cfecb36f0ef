// mapped_file.h: MappedFile, a whole file mapped read-only into memory, so that large files
// can be read in place without a copy. The mapping, and the file it maps, live as long as the
// object; bytes read once can also be read from the file without mapping their pages in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace lumetra {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `path` for reading. The descriptor is the caller's until it is handed to map().
  static Result<int> open_for_reading(const std::filesystem::path& path);
  // Maps the whole file open at `fd`, which the object then owns (it is closed on a failure).
  // An empty file or one that is not a regular file cannot be mapped. `path` only names the
  // file in the failure.
  static Result<MappedFile> map(int fd, const std::filesystem::path& path);
  // Both steps at once.
  static Result<MappedFile> open(const std::filesystem::path& path);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // True when the object holds a file that read_at can read.
  bool readable() const { return fd_ >= 0; }

  // Gives back the memory of the pages that hold bytes, a range of this mapping the caller has
  // done with: a later read finds the file's content again. So reading a large file from
  // start to end keeps the process's memory flat.
  void release(std::span<const unsigned char> bytes) const;
  // Reads `into.size()` bytes of the file from `offset` into `into`: a read of the file costs
  // less than mapping its pages in, for bytes that are read once and given back. False when
  // the file cannot be read there whole.
  bool read_at(std::size_t offset, std::span<unsigned char> into) const;

 private:
  MappedFile(int fd, const unsigned char* data, std::size_t size)
      : fd_(fd), data_(data), size_(size) {}
  void unmap();

  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lumetra
