// package_changes.cpp: the central directory read on its own, the comparison through a reader
// over an image of the archive in which only the headers are filled in, and the small archive.
#include "files/package_changes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "common/error_text.h"
#include "files/zip_format.h"
#include "files/zip_read.h"
#include "platform/case_fold.h"

namespace lumetra {
namespace {

using namespace zip_format;

// Stores the low byte first, as ZIP headers keep their numbers little-endian.
void write16(char* p, std::uint16_t value) {
  p[0] = static_cast<char>(value & 0xFF);
  p[1] = static_cast<char>(value >> 8);
}

void write32(char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes all `size` bytes at `offset` with pwrite, so the descriptor's own position is never used
// or moved. A write cut by a signal is retried, a short write goes on from where it stopped, and a
// write of zero bytes counts as a failure so the loop cannot spin.
Status write_all(int fd, const char* data, std::size_t size, std::uint64_t offset,
                 const std::filesystem::path& file) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return file_failure("não foi possível gravar", file, errno);
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Anonymous memory the size of the archive: only the pages written to cost memory.
class SparseImage {
 public:
  // MAP_NORESERVE asks for no swap to be set aside for the whole size. A failed mapping leaves
  // data_ null, which compare_with checks before any write.
  explicit SparseImage(std::size_t size) : size_(size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
  }
  ~SparseImage() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;
  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t size_;
};

}  // namespace

// Looks for the end record from its last possible place backwards, one byte per step, up to
// kEndSearchPositions steps. The first signature found decides: a signature that fails the checks
// gives no value at once rather than a search further back.
std::optional<DirectoryPlace> find_directory(std::string_view tail, std::uint64_t archive_size) {
  if (tail.size() < kEndRecordSize || tail.size() > archive_size) return std::nullopt;
  const std::uint64_t tail_start = archive_size - tail.size();
  for (std::size_t back = 0; back < kEndSearchPositions; ++back) {
    if (tail.size() < kEndRecordSize + back) break;
    const std::size_t at = tail.size() - kEndRecordSize - back;
    const char* end = tail.data() + at;
    if (read32(end) != kEndSignature) continue;
    const std::uint64_t end_offset = tail_start + at;
    const std::uint16_t entries = read16(end + 10);
    const std::uint32_t records_size = read32(end + 12);
    const std::uint32_t offset = read32(end + 16);
    // One disk, no ZIP64, the directory right before the end record and the comment reaching
    // the archive's end: the shape of every package the server publishes.
    const bool plain = read16(end + 4) == 0 && read16(end + 6) == 0 && read16(end + 8) == entries &&
                       offset != kZip64Marker && records_size != kZip64Marker &&
                       std::uint64_t{offset} + records_size == end_offset &&
                       read16(end + 20) == back;
    if (!plain) return std::nullopt;
    // size runs from the directory to the archive's end, so it covers the records, the end record
    // and its comment.
    return DirectoryPlace{offset, archive_size - offset, records_size, entries};
  }
  return std::nullopt;
}

// The directory must be exactly the bytes that find_directory placed, and its records must fit
// inside it. Each central record is read at its standard ZIP offsets: flags 8, method 10, sizes 20
// and 24, name, extra and comment lengths 28 to 32, start disk 34 and local offset 42.
std::optional<PackageChanges> PackageChanges::read(std::string directory, DirectoryPlace place,
                                                   std::uint64_t archive_size) {
  if (directory.size() != place.size || place.records_size > place.size) return std::nullopt;
  PackageChanges changes;
  changes.directory_ = std::move(directory);
  changes.archive_size_ = archive_size;
  changes.place_ = place;
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < place.entries; ++i) {
    if (at + kCentralHeaderSize > place.records_size) return std::nullopt;
    const char* record = changes.directory_.data() + at;
    if (read32(record) != kCentralSignature) return std::nullopt;
    const std::uint16_t flags = read16(record + 8);
    const std::uint16_t method = read16(record + 10);
    const std::uint32_t zip_size = read32(record + 20);
    const std::uint32_t full_size = read32(record + 24);
    const std::uint32_t local = read32(record + 42);
    const std::size_t length =
        kCentralHeaderSize + read16(record + 28) + read16(record + 30) + read16(record + 32);
    // Method 8 is deflate and method 0 is stored. A stored entry must have equal compressed and
    // full sizes.
    const bool usual = (flags & (kFlagEncrypted | kFlagDataDescriptor)) == 0 &&
                       (method == 8 || (method == 0 && zip_size == full_size)) &&
                       zip_size != kZip64Marker && full_size != kZip64Marker &&
                       local != kZip64Marker && read16(record + 34) == 0;
    if (!usual || at + length > place.records_size) return std::nullopt;
    changes.records_.push_back(Record{at, length, local, 0, 0, 0});
    at += length;
  }
  // The records must fill records_size exactly, with no trailing bytes, and an empty archive gives
  // no value.
  if (at != place.records_size || changes.records_.empty()) return std::nullopt;
  std::vector<Record>& records = changes.records_;
  // Sorting by local offset puts records_ in archive order, which the span computation and every
  // later lower_bound rely on.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.local < b.local; });
  // The archive starts with its first entry, and entries follow one another without overlap.
  if (records.front().local != 0) return std::nullopt;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& record = records[i];
    // An entry's span runs to the next entry's local header, or to the directory for the last
    // entry. Any local extra field or data descriptor bytes fall inside the span.
    record.span_end = i + 1 < records.size() ? records[i + 1].local : place.offset;
    const char* central = changes.directory_.data() + record.at;
    // This is the least the span must hold: the local header, the name and the compressed data.
    // The local extra length is unknown here, so it counts as 0. For example, with
    // kLocalHeaderSize 30, a 10-byte name and 500 compressed bytes, the span must be at least 540
    // bytes.
    const std::uint64_t needed = kLocalHeaderSize + read16(central + 28) + read32(central + 20);
    if (record.span_end <= record.local || record.span_end - record.local < needed)
      return std::nullopt;
  }
  return changes;
}

std::string_view PackageChanges::record_bytes(const Record& record) const {
  return std::string_view(directory_).substr(record.at, record.length);
}

bool PackageChanges::compare_with(const std::filesystem::path& destination) {
  changed_.clear();
  // The reader takes the archive size as 32 bits, so a larger archive cannot be compared this way.
  if (archive_size_ > 0xFFFFFFFF) return false;
  const SparseImage image(static_cast<std::size_t>(archive_size_));
  if (image.data() == nullptr) return false;
  // The directory sits at its real offset in the image, so the reader finds it as it would in the
  // fetched archive. Entry data is never written, and those pages stay unallocated.
  std::memcpy(image.data() + place_.offset, directory_.data(), directory_.size());
  // Each local header as the directory record describes it: what the reader reads of an entry
  // before its data.
  for (const Record& record : records_) {
    const char* central = directory_.data() + record.at;
    char* local = image.data() + record.local;
    const std::uint16_t name_length = read16(central + 28);
    write32(local, kLocalSignature);
    // Bytes 6 to 27 of a central record line up with bytes 4 to 25 of a local header: version
    // needed, flags, method, time, date, CRC and both sizes. The local extra length is written as
    // 0.
    std::memcpy(local + 4, central + 6, 22);  // version needed .. uncompressed size
    write16(local + 26, name_length);
    write16(local + 28, 0);
    std::memcpy(local + kLocalHeaderSize, central + kCentralHeaderSize, name_length);
  }
  const auto* start = reinterpret_cast<const unsigned char*>(image.data());
  TZipRead reader(nullptr, start, static_cast<std::uint32_t>(archive_size_));
  if (!reader.ok()) return false;
  std::unordered_set<std::string> names;
  for (int i = 0; i < reader.Count(); ++i) {
    const TZipEntry& entry = reader.Entry()[static_cast<std::size_t>(i)];
    if (entry.refusal != EntryRefusal::kNone) return false;
    // Two entries of one name: which one ends up on disk is the whole package's business.
    if (!names.insert(fold_case(std::string_view(entry.Name, entry.name_length))).second)
      return false;
    // The code takes entry.info as 4 bytes past its entry's local header. The offset found this
    // way must match a directory record exactly, or the comparison gives up.
    const auto local =
        static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(entry.info) - 4 - start);
    const auto found = std::lower_bound(
        records_.begin(), records_.end(), local,
        [](const Record& record, std::uint64_t offset) { return record.local < offset; });
    if (found == records_.end() || found->local != local) return false;
    if (!reader.CheckFile(i, destination))
      changed_.push_back(static_cast<std::size_t>(found - records_.begin()));
  }
  // The reader's entry order need not be archive order. Sorting the indexes makes changed_ follow
  // archive order, which ranges, begin_archive and take depend on.
  std::sort(changed_.begin(), changed_.end());
  return true;
}

// changed_ is in archive order, so the ranges come out ascending. A range joins the previous one
// when the bytes between them are at most merge_gap. For example, a previous last of 999, a
// merge_gap of 100 and a next local of 1100 merge, because 1100 <= 999 + 1 + 100.
std::vector<ArchiveRange> PackageChanges::ranges(std::uint64_t merge_gap) const {
  std::vector<ArchiveRange> ranges;
  for (const std::size_t index : changed_) {
    const Record& record = records_[index];
    if (!ranges.empty() && record.local <= ranges.back().last + 1 + merge_gap)
      ranges.back().last = record.span_end - 1;
    else
      ranges.push_back({record.local, record.span_end - 1});
  }
  return ranges;
}

Status PackageChanges::begin_archive(const std::filesystem::path& file) {
  file_ = file;
  // O_TRUNC replaces anything already at `file`.
  fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return file_failure("não foi possível criar", file, errno);
  std::uint64_t small = 0;
  // The changed spans are packed back to back in archive order. For example, spans of 300 and 500
  // bytes get small offsets 0 and 300.
  for (const std::size_t index : changed_) {
    Record& record = records_[index];
    record.small_offset = small;
    record.received = 0;
    small += record.span_end - record.local;
  }
  return {};
}

Status PackageChanges::take(std::uint64_t offset, const char* data, std::size_t size) {
  const std::uint64_t end = offset + size;
  // span_end rises along changed_, so this finds the first changed entry whose span ends after
  // `offset`. The loop then stops at the first entry that starts at or after the fetched bytes'
  // end.
  auto it = std::lower_bound(
      changed_.begin(), changed_.end(), offset,
      [this](std::size_t index, std::uint64_t at) { return records_[index].span_end <= at; });
  for (; it != changed_.end() && records_[*it].local < end; ++it) {
    Record& record = records_[*it];
    const std::uint64_t from = std::max(offset, record.local);
    const std::uint64_t to = std::min(end, record.span_end);
    if (to <= from) continue;
    if (Status written = write_all(fd_, data + (from - offset), to - from,
                                   record.small_offset + (from - record.local), file_);
        !written.ok())
      return written;
    // The count is capped at the span's length.
    record.received = std::min(record.received + (to - from), record.span_end - record.local);
  }
  return {};
}

Status PackageChanges::check_local_header(const Record& record) const {
  const char* central = directory_.data() + record.at;
  const std::uint16_t name_length = read16(central + 28);
  // Reads the local header and name as they landed in the small archive, at the entry's small
  // offset.
  std::string local(kLocalHeaderSize + name_length, '\0');
  if (pread(fd_, local.data(), local.size(), static_cast<off_t>(record.small_offset)) !=
      static_cast<ssize_t>(local.size()))
    return file_failure("não foi possível ler", file_, errno);
  const std::uint64_t entry_end =
      kLocalHeaderSize + name_length + read16(local.data() + 28) + read32(central + 20);
  // The reader takes the local header's word for flags, method, CRC, sizes and name.
  const bool agrees = read32(local.data()) == kLocalSignature &&
                      std::memcmp(local.data() + 6, central + 8, 20) == 0 &&
                      read16(local.data() + 26) == name_length &&
                      std::memcmp(local.data() + kLocalHeaderSize, central + kCentralHeaderSize,
                                  name_length) == 0 &&
                      entry_end <= record.span_end - record.local;
  if (!agrees)
    return Failure{
        0, "cabeçalho local e diretório diferem na posição " + std::to_string(record.local)};
  return {};
}

Status PackageChanges::finish_archive() {
  // After this loop, `small` is the end of the last changed span, where the directory goes.
  std::uint64_t small = 0;
  for (const std::size_t index : changed_) {
    const Record& record = records_[index];
    if (record.received != record.span_end - record.local)
      return Failure{
          0, "entrada na posição " + std::to_string(record.local) + " não recebida por inteiro"};
    if (Status agrees = check_local_header(record); !agrees.ok()) return agrees;
    small = record.small_offset + (record.span_end - record.local);
  }
  std::string directory;
  for (const std::size_t index : changed_) {
    const Record& record = records_[index];
    std::string bytes(record_bytes(record));
    // Offset 42 is the record's local header offset. It now points into the small archive.
    write32(bytes.data() + 42, static_cast<std::uint32_t>(record.small_offset));
    directory += bytes;
  }
  // Disk numbers and comment length stay 0, the plain shape that find_directory accepts.
  std::string end(kEndRecordSize, '\0');
  const auto count = static_cast<std::uint16_t>(changed_.size());
  write32(end.data(), kEndSignature);
  write16(end.data() + 8, count);
  write16(end.data() + 10, count);
  write32(end.data() + 12, static_cast<std::uint32_t>(directory.size()));
  write32(end.data() + 16, static_cast<std::uint32_t>(small));
  directory += end;
  if (Status written = write_all(fd_, directory.data(), directory.size(), small, file_);
      !written.ok())
    return written;
  if (fsync(fd_) != 0) return file_failure("não foi possível gravar no disco", file_, errno);
  const int fd = fd_;
  // fd_ is cleared before close, so the destructor never closes the descriptor a second time, even
  // when close fails.
  fd_ = -1;
  if (close(fd) != 0) return file_failure("não foi possível gravar", file_, errno);
  return {};
}

PackageChanges::PackageChanges(PackageChanges&& other) noexcept
    : directory_(std::move(other.directory_)),
      archive_size_(other.archive_size_),
      place_(other.place_),
      records_(std::move(other.records_)),
      changed_(std::move(other.changed_)),
      fd_(other.fd_),
      file_(std::move(other.file_)) {
  // Only the new object owns the descriptor now, so the moved-from destructor leaves it open.
  other.fd_ = -1;
}

PackageChanges::~PackageChanges() {
  // This only happens when finish_archive did not run to its close, for example after a failure.
  if (fd_ >= 0) close(fd_);
}

}  // namespace lumetra
