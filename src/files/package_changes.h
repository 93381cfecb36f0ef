// package_changes.h: which entries of a published package differ from the files already in
// the target folder, found from the archive's central directory alone, and a small archive of
// only those entries made from their bytes as fetched from the server. The small archive is
// extracted like any package, so every rule of the reader holds for it.
//
// Anything unusual (no end record where the reader looks for it, a directory that does not
// parse, entries with a data descriptor, encrypted, ZIP64 or of another method, entries that
// overlap) gives no value: the caller then fetches the package whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumetra {

// Where the central directory of an archive of `archive_size` bytes lies, read from the
// archive's last bytes (`tail`).
struct DirectoryPlace {
  std::uint64_t offset = 0;        // of the directory in the archive
  std::uint64_t size = 0;          // the directory and the end record, to the archive's end
  std::uint64_t records_size = 0;  // the directory's records alone
  std::uint16_t entries = 0;
};
std::optional<DirectoryPlace> find_directory(std::string_view tail, std::uint64_t archive_size);

// Bytes of the archive, both ends included, as a Range header asks them.
struct ArchiveRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size() const { return last - first + 1; }
};

class PackageChanges {
 public:
  // `directory` holds the archive's bytes from the directory's offset to its end.
  static std::optional<PackageChanges> read(std::string directory, DirectoryPlace place,
                                            std::uint64_t archive_size);

  // Compares every file entry with its file below `destination` as the reader's CheckFile
  // does (size and CRC-32). False when the reader would refuse an entry.
  bool compare_with(const std::filesystem::path& destination);
  bool nothing_changed() const { return changed_.empty(); }
  std::size_t changed_entries() const { return changed_.size(); }

  // The bytes to fetch: each changed entry's local header and data, ranges closer than
  // `merge_gap` joined into one.
  std::vector<ArchiveRange> ranges(std::uint64_t merge_gap) const;

  // Starts the small archive at `file` (replaced).
  Status begin_archive(const std::filesystem::path& file);
  // Takes fetched bytes of the archive at `offset`; the parts of no changed entry are dropped.
  Status take(std::uint64_t offset, const char* data, std::size_t size);
  // Checks that every changed entry arrived whole and that its local header agrees with its
  // directory record, then writes the directory and end record and flushes the file. A
  // failure means the fetched bytes cannot be trusted: fetch the package whole.
  Status finish_archive();
  ~PackageChanges();
  PackageChanges(PackageChanges&& other) noexcept;
  PackageChanges& operator=(PackageChanges&&) = delete;
  PackageChanges(const PackageChanges&) = delete;
  PackageChanges& operator=(const PackageChanges&) = delete;

 private:
  // One central record and the bytes of the archive its entry occupies.
  struct Record {
    std::size_t at = 0;  // in directory_
    std::size_t length = 0;
    std::uint64_t local = 0;         // the local header's offset
    std::uint64_t span_end = 0;      // where the next entry or the directory begins
    std::uint64_t small_offset = 0;  // the local header's offset in the small archive
    std::uint64_t received = 0;      // bytes of the span taken so far
  };
  PackageChanges() = default;
  std::string_view record_bytes(const Record& record) const;
  Status check_local_header(const Record& record) const;

  std::string directory_;
  std::uint64_t archive_size_ = 0;
  DirectoryPlace place_;
  std::vector<Record> records_;       // in the order of their entries in the archive
  std::vector<std::size_t> changed_;  // indexes into records_, in archive order
  int fd_ = -1;
  std::filesystem::path file_;
};

}  // namespace lumetra
