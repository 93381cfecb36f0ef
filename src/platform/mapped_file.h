// mapped_file.h: MappedFile, a whole file mapped read-only into memory, so that large files
// can be read in place without a copy. The mapping lives as long as the object.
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
  // Maps the whole file open at `fd` and closes `fd` in every case. An empty file or one
  // that is not a regular file cannot be mapped. `path` only names the file in the failure.
  static Result<MappedFile> map(int fd, const std::filesystem::path& path);
  // Both steps at once.
  static Result<MappedFile> open(const std::filesystem::path& path);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Gives back the memory of the pages that hold bytes, a range of this mapping the caller has
  // done with: a later read finds the file's content again. So reading a large file from
  // start to end keeps the process's memory flat.
  void release(std::span<const unsigned char> bytes) const;

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lumetra
