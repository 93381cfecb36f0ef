// zip_read.h: TZipRead, a read-only view of a ZIP archive in memory that extracts single
// entries into a folder or into memory. Offsets and lengths are checked against the image
// before use, so a damaged or hostile archive gives an empty reader, never a read past it.
//
// Every local header must tell the same name, CRC-32 and sizes as its central record (an
// entry with a trailing data descriptor defers the last three to it): an archive read whole and
// one read by its directory alone then never disagree on what an entry is.
//
// Durable extraction (ForceWriteFlush): an entry's new content goes to a hidden temporary
// file beside its target, or, for a target that does not exist yet, to a file without a name
// in its folder; the target is left as it is. FinishWrites (or the destructor) then flushes
// every such file of the reader to the disk at once, puts each in its target's place (rename,
// or the new file's first name), and flushes that. So after a power cut at any moment every
// target holds its old content or the whole new one, never a part; and the package pays two
// flushes of the file system instead of one per file. Temporary files a killed run left
// behind are removed when an extraction next looks into their folder.
//
// Names on disk: the target folder is searched without regard to letter case, as the
// Windows file system the packages are made for does: an entry replaces a file or goes into
// a folder whose name differs only in case, under that existing name. Symbolic links that
// already stand for folders on the way are followed (an operator may have moved a folder to
// another disk); a link at the entry's own name is replaced by the file, never written
// through; no link is ever created.
#pragma once

#include <sys/stat.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "files/zip_decode.h"
#include "platform/mapped_file.h"
#include "platform/pending_file.h"

namespace lumetra {

static_assert(std::endian::native == std::endian::little, "ZIP headers are read in place");

// The 26 bytes of a local file header after its signature, read in place from the archive.
#pragma pack(push, 1)
struct TFileInfo {
  std::uint16_t neededVersion;
  std::uint16_t flags;
  std::uint16_t zzipMethod;  // 0 stored, 8 deflated
  std::uint16_t zlastModTime;
  std::uint16_t zlastModDate;
  std::uint32_t zcrc32;
  std::uint32_t zzipSize;
  std::uint32_t zfullSize;
  std::uint16_t nameLen;
  std::uint16_t extraLen;
};
#pragma pack(pop)
static_assert(sizeof(TFileInfo) == 26);

// Why an entry that counts among the usable ones is still not extracted.
enum class EntryRefusal { kNone, kEncrypted, kZip64 };

struct TZipEntry {
  const TFileInfo* info = nullptr;  // the local header, inside the archive image
  // A copy of the local header as indexing read it: extraction takes the method and time
  // from here, without going back to the archive's pages.
  TFileInfo header{};
  const unsigned char* data = nullptr;  // the compressed bytes, inside the archive image
  // The stored name cut to 118 bytes, "/" turned into "\", NUL-terminated.
  char Name[120] = {};
  std::size_t name_length = 0;  // bytes copied into Name; a NUL among them shortens the text
  // CRC-32 and sizes in force: the local header's, or the central record's when the local
  // header defers them to a trailing data descriptor (flag bit 3).
  std::uint32_t crc = 0;
  std::uint32_t zip_size = 0;
  std::uint32_t full_size = 0;
  bool executable = false;  // made on Unix with an execute permission
  // The name is UTF-8 (flagged so, or valid as such); otherwise it is Windows-1252.
  bool utf8_name = false;
  EntryRefusal refusal = EntryRefusal::kNone;
};

// True when `file` is a whole ZIP archive with no entries: an end record listing none and no
// local header before it. The reader finds no archive in such a file, yet it is a valid one.
bool is_empty_zip_archive(const std::filesystem::path& file);

// Selects the constructor that finds an archive appended to a file (a running executable)
// from the archive's own end record.
struct EmbeddedZip {};

class TZipRead {
 public:
  enum class WhenInPlace { kSkip, kRewrite };

  // Maps `aFileName` and indexes the archive found at or after `ZipStartOffset`; `Size` 0
  // means the whole file. Failures leave an empty reader; "No File" and "No ZIP found" are
  // shown only with `ShowMessageBoxOnError`, "ZIP format" always. `reporter` may be null
  // (nothing is shown) and must outlive the reader.
  TZipRead(Reporter* reporter, const std::filesystem::path& aFileName,
           std::uint32_t ZipStartOffset = 0, std::uint32_t Size = 0,
           bool ShowMessageBoxOnError = true);
  // Indexes the archive in the first `Size` bytes of `BufZip`, which is not copied and must
  // outlive the reader.
  TZipRead(Reporter* reporter, const unsigned char* BufZip, std::uint32_t Size);
  // Indexes the archive appended to `file` (by default the running executable); the bytes
  // before it are what GetInitialExeContent returns. Nothing is shown on failure.
  TZipRead(EmbeddedZip, const std::filesystem::path& file = "/proc/self/exe");
  // Completes what FinishWrites has not (a failure there is only in last_error()).
  ~TZipRead();
  TZipRead(const TZipRead&) = delete;
  TZipRead& operator=(const TZipRead&) = delete;

  // True when an archive was found and indexed without a fault (it may have no entries).
  bool ok() const { return buf != nullptr; }
  // What the last failing constructor or operation met, naming the entry; empty after a
  // success.
  const std::string& last_error() const { return last_error_; }

  // The usable entries (method 0 or 8, not a folder), in central-directory order.
  int Count() const { return static_cast<int>(entries_.size()); }
  const std::vector<TZipEntry>& Entry() const { return entries_; }
  std::uint32_t ZipStartOffset() const { return fZipStartOffset; }

  // Index of the first entry named `aName` ("\" as separator, ASCII letters in any case), or
  // -1.
  int NameToIndex(std::string_view aName) const;
  // The entry's content; empty when the index is out of range, the entry is refused or its
  // data fails the check ("CRC" shown), which includes a declared size that its data cannot
  // produce or that cannot be allocated.
  std::string UnZip(int aIndex);
  // Writes the entry to `DestPath` + its name, creating the folders on the way but never
  // `DestPath` itself, with the entry's time (and execute permission when it was made on
  // Unix with one). A file with the entry's time and size is already in place and is kept
  // (unless kRewrite). The old file stays until the new content passed its CRC check ("CRC"
  // shown, captioned with the name). A target that cannot be replaced shows "File NAME is
  // still in use..." and is tried again after each confirmation, three times at most, once
  // when the reporter is not interactive. A file that another process holds open is replaced
  // all the same (that process keeps the old content), as there are no sharing modes to
  // refuse it. A replaced file keeps its permissions (and owner, as root). Names that leave
  // `DestPath`, encrypted and ZIP64 entries are refused. False when the entry is not in
  // place; last_error() says why. With `ForceWriteFlush` true the new content is only
  // written beside the target: it takes the target's place in FinishWrites.
  bool UnZipFile(int aIndex, const std::filesystem::path& DestPath, bool ForceWriteFlush,
                 WhenInPlace when_in_place = WhenInPlace::kSkip);
  // Puts every entry that UnZipFile wrote with ForceWriteFlush (and reported true for)
  // durably in place: all their content to the disk, then the renames over the targets, then
  // the renames to the disk. A target that cannot be replaced is asked for as in UnZipFile;
  // the failure names the first entry that could not be put in place (the others still
  // are). A failed flush puts none in place: their targets keep the old content.
  Status FinishWrites();
  // Drops what UnZipFile wrote with ForceWriteFlush and FinishWrites has not put in place: the
  // files waiting beside their targets are removed, and every target keeps its content.
  void DiscardWrites() { unflushed_.clear(); }
  // True when the entry's data gives its size and CRC-32; nothing is shown or written.
  bool check_entry(int aIndex);
  // True when `DestPath` + name holds the entry's size and, unless empty, its CRC-32.
  bool CheckFile(int aIndex, const std::filesystem::path& DestPath) const;
  // The bytes before the archive, when it does not start the file and has entries.
  std::string GetInitialExeContent() const;

 private:
  void open_file(const std::filesystem::path& file, std::uint32_t start, std::uint32_t size,
                 bool show_errors);
  void open_embedded(const std::filesystem::path& file);
  void index(std::uint32_t start, std::uint32_t size, bool show_errors);
  void reject(const std::string& why, std::string_view dialog, std::string_view caption, bool show);
  const TZipEntry* usable(int aIndex) const;
  bool refuse(const std::string& why);
  bool put_in_place(const TZipEntry& entry, PendingFile& pending);

  // A folder below a destination as it stands on disk: where it is (its name found without
  // regard to case) and the names in it, folded, each with the name it has there.
  struct TargetFolder {
    std::filesystem::path path;
    bool on_disk = false;
    bool listed = false;  // names read, and a killed run's temporary files removed
    std::unordered_map<std::string, std::string> names;
  };
  // `relative` is a path below DestPath, its components joined by "/"; "" for DestPath itself.
  TargetFolder& target_folder(const std::filesystem::path& DestPath, std::string_view relative);
  void make_folder(const std::filesystem::path& DestPath, std::string_view relative);
  // The folder's names, read when first needed: an unchanged package whose names are all
  // found as written never lists a folder.
  std::unordered_map<std::string, std::string>& names_in(TargetFolder& folder);
  // The name as written in a target folder, else in another case (the folder is listed then).
  bool find_in(TargetFolder& folder, std::string& name, struct stat& info);

  struct Unflushed {
    PendingFile file;
    std::size_t entry;
  };

  Reporter* reporter_;
  // The archive is done with up to `position`: once a batch of it gathered there, its pages
  // are given back, so a large archive read from start to end is never held whole in memory.
  void read_up_to(const unsigned char* position);

  MappedFile mapping_;                       // the archive file, when the reader mapped one
  const unsigned char* released_ = nullptr;  // the archive's pages before it were given back
  const unsigned char* buf = nullptr;        // the whole image; null when the reader is empty
  std::uint32_t fZipStartOffset = 0;
  std::vector<TZipEntry> entries_;
  std::string last_error_;
  // A buffer kept from one entry to the next, growing to the largest size asked for. It
  // grows in place where it can (mremap), so its pages are taken from the system once, not
  // again at every size met.
  class GrowingBuffer {
   public:
    GrowingBuffer() = default;
    ~GrowingBuffer();
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    // Room for `length` bytes; null when they cannot be allocated (the old room stays).
    unsigned char* reserve(std::size_t length);

   private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
  };
  // `length` bytes of an entry's data from `offset`: read from the archive file into `into`
  // when the reader has one, as a read costs less than mapping the pages in; else in place in
  // the image. Nothing when the file cannot be read there or `into` is null.
  std::optional<std::span<const unsigned char>> read_data(const TZipEntry& entry,
                                                          std::size_t offset, std::size_t length,
                                                          unsigned char* into) const;
  // The entry's content, made in `out` (room for its full size) and checked against its size
  // and CRC-32: a stored entry's read there (or found in the image, when the reader has no
  // file: `out` may be null then), a deflated entry's read into read_ and inflated there.
  std::optional<std::span<const unsigned char>> check_into(const TZipEntry& entry,
                                                           unsigned char* out);
  // An entry's content that passed its checks.
  struct Checked {
    // In content_, read_ or the image; valid until the next entry.
    std::span<const unsigned char> content;
    // A stored entry too large to be held whole: `content` is its place in the image, and its
    // bytes are read again, piece by piece, to be written.
    bool read_again = false;
  };
  std::optional<Checked> checked_content(const TZipEntry& entry);

  Inflater inflater_;
  GrowingBuffer content_;  // an entry's content, read or inflated whole
  GrowingBuffer read_;     // deflated data, or a piece of a large stored entry, from the file
  // Keyed by the folder's path as the entries name it.
  std::unordered_map<std::string, TargetFolder> folders_;
  std::vector<Unflushed> unflushed_;
  // The last MS-DOS date and time converted (date in the high half), and what it gave.
  std::optional<std::pair<std::uint32_t, std::time_t>> last_time_;
};

}  // namespace lumetra
