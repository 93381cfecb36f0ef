// zip_read.cpp: TZipRead. Indexing walks the central directory and checks every offset and
// length against the image; extraction checks an entry's whole content first (inflated into
// a buffer kept for the next entry) and writes it in one call, through a temporary file
// beside its target where there is one to keep until the new content is complete. An entry's
// data is read from the archive file rather than through the mapping: mapping a page in costs
// more than reading it, and each is read only once.
#include "files/zip_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <optional>

#include "common/code_page.h"
#include "common/text.h"
#include "files/zip_format.h"
#include "platform/case_fold.h"

namespace lumetra {
namespace {

using namespace zip_format;

constexpr std::size_t kMaxNameLength = 118;
constexpr unsigned kHostUnix = 3;
constexpr std::uint32_t kUnixExecuteBits = 0111;
// An interactive operator is asked this many times to free a target before it is given up.
constexpr int kMaxReplaceTries = 3;
constexpr const char* kInUseText = " is still in use.\r\rPlease Close it for update.";

std::optional<std::uint64_t> find_end_record(std::span<const unsigned char> image) {
  if (image.size() < kEndRecordSize) return std::nullopt;
  const std::uint64_t last = image.size() - kEndRecordSize;
  for (std::uint64_t back = 0; back < kEndSearchPositions && back <= last; ++back) {
    const std::uint64_t at = last - back;
    if (back > 0 && at < 1) break;
    if (read32(image.data() + at) == kEndSignature) return at;
  }
  return std::nullopt;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The stored name (cut, with "\") in UTF-8: as it is when it is UTF-8, less a character the
// cut split; from Windows-1252, the code page the packages are made in, when it is not (or
// only claims to be).
std::string utf8_name(const TZipEntry& entry) {
  const std::string_view name(entry.Name, entry.name_length);
  if (entry.utf8_name) {
    for (std::size_t cut = 0; cut < 4 && cut <= name.size(); ++cut)
      if (is_valid_utf8(name.substr(0, name.size() - cut)))
        return std::string(name.substr(0, name.size() - cut));
  }
  return ansi_to_utf8(name);
}

// The name as messages show it: up to a NUL, as the stored text ends there.
std::string name_of(const TZipEntry& entry) {
  const std::string name = utf8_name(entry);
  return name.substr(0, name.find('\0'));
}

// The entry's path below the destination folder, its components joined by "/", or nothing when
// the name would leave it (a ".." component, a leading "\", a drive letter) or cannot name a
// file. It is text, not a path: a path splits itself again at every append, and with every
// entry of a package that showed in the time of an extraction that had nothing to write.
std::optional<std::string> relative_target(const TZipEntry& entry) {
  const std::string converted = utf8_name(entry);
  const std::string_view name(converted);
  if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '\\')
    return std::nullopt;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return std::nullopt;
  std::string relative;
  std::string_view component;
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t cut = std::min(rest.find('\\'), rest.size());
    component = rest.substr(0, cut);
    rest = cut < rest.size() ? rest.substr(cut + 1) : std::string_view();
    if (component == "..") return std::nullopt;
    if (component.empty() || component == ".") continue;
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  if (relative.empty() || component == ".") return std::nullopt;
  return relative;
}

// The folder part of a relative path as relative_target gives it ("" for the top), and the
// last component of it.
std::string_view parent_of(std::string_view relative) {
  const std::size_t cut = relative.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut);
}
std::string_view last_component(std::string_view relative) {
  return relative.substr(relative.rfind('/') + 1);
}

// `folder` / `name` as text, for the calls that take a path as text.
std::string joined(const std::filesystem::path& folder, std::string_view name) {
  std::string path = folder.native();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry's MS-DOS date and time, taken as local time.
std::time_t entry_time(const TFileInfo& info) {
  std::tm local{};
  local.tm_year = ((info.zlastModDate >> 9) & 0x7F) + 80;
  local.tm_mon = ((info.zlastModDate >> 5) & 0x0F) - 1;
  local.tm_mday = info.zlastModDate & 0x1F;
  local.tm_hour = info.zlastModTime >> 11;
  local.tm_min = (info.zlastModTime >> 5) & 0x3F;
  local.tm_sec = (info.zlastModTime & 0x1F) * 2;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// A regular file with the entry's time and size is taken to be the entry already; a link is
// never taken for one, as the link itself is what gets replaced.
bool already_in_place(const struct stat& info, std::time_t time, std::uint32_t size) {
  return S_ISREG(info.st_mode) && info.st_size == size && info.st_mtim.tv_sec == time &&
         info.st_mtim.tv_nsec == 0;
}

// True when `path` is a folder, or a link to one.
bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What `name`, missing as written in `folder`, is called there: a name that differs only in
// case. `info` gets what lstat says of the file found; false when there is none.
bool find_other_case(const std::filesystem::path& folder,
                     const std::unordered_map<std::string, std::string>& names, std::string& name,
                     struct stat& info) {
  const auto other = names.find(fold_case(name));
  if (other == names.end() || other->second == name) return false;
  name = other->second;
  return lstat(joined(folder, name).c_str(), &info) == 0;
}

// The names in `folder`, folded, each with its name on disk.
std::unordered_map<std::string, std::string> list_folder(const std::filesystem::path& folder,
                                                         bool& listed) {
  std::unordered_map<std::string, std::string> names;
  DIR* const dir = opendir(folder.c_str());
  listed = dir != nullptr;
  if (dir == nullptr) return names;
  while (const dirent* item = readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name != "." && name != "..") names.emplace(fold_case(name), name);
  }
  closedir(dir);
  return names;
}

// Removes from `folder` the temporary files a killed extraction left there.
void remove_abandoned(const std::filesystem::path& folder) {
  DIR* const dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* item = readdir(dir)) {
    if (!is_abandoned_temporary(item->d_name)) continue;
    struct stat info {};
    // Only a regular file can be one of ours.
    if (fstatat(dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      unlinkat(dirfd(dir), item->d_name, 0);
  }
  closedir(dir);
}

std::optional<std::uint32_t> file_crc32(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<char> piece(256 * 1024);
  std::uint32_t crc = 0;
  while (file) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto length = static_cast<std::size_t>(file.gcount());
    crc = update_crc32(crc, {reinterpret_cast<const unsigned char*>(piece.data()), length});
  }
  if (file.bad()) return std::nullopt;
  return crc;
}

// How much of an entry is checked or written at a time.
constexpr std::size_t kWritePiece = std::size_t{4} << 20;
// A stored entry up to this size is read once and held whole from its check to its writing;
// a larger one is read twice, piece by piece, to check it and then to write it.
constexpr std::size_t kHeldWhole = std::size_t{8} << 20;
// How much of the archive is read before its pages are given back.
constexpr std::size_t kReleaseBatch = std::size_t{1} << 20;

// The bytes of the entry that indexing checked to lie inside the image.
std::span<const unsigned char> stored_bytes(const TZipEntry& entry) {
  const bool stored = entry.header.zzipMethod == kMethodStored;
  return {entry.data, stored ? entry.full_size : entry.zip_size};
}

// The path of `relative` below `folder`, each component found on disk without regard to case.
std::filesystem::path path_on_disk(const std::filesystem::path& folder,
                                   const std::filesystem::path& relative) {
  std::filesystem::path path = folder;
  for (const std::filesystem::path& component : relative) {
    std::string name = component.string();
    bool listed = false;
    struct stat info {};
    if (lstat((path / name).c_str(), &info) != 0)
      find_other_case(path, list_folder(path, listed), name, info);
    path /= name;
  }
  return path;
}

// Whether a local header (its name at `name`) tells what its central record does; the record
// has `room` bytes of the image from its start.
bool agrees_with_record(const TFileInfo& info, const unsigned char* name,
                        const unsigned char* record, std::uint64_t room, bool deferred) {
  const std::uint16_t name_length = read16(record + 28);
  if (info.nameLen != name_length || kCentralHeaderSize + name_length > room ||
      std::memcmp(name, record + kCentralHeaderSize, name_length) != 0)
    return false;
  return deferred || (info.zcrc32 == read32(record + 16) && info.zzipSize == read32(record + 20) &&
                      info.zfullSize == read32(record + 24));
}

std::string refusal_text(EntryRefusal refusal) {
  switch (refusal) {
    case EntryRefusal::kEncrypted:
      return "entrada criptografada, que o leitor não aceita";
    case EntryRefusal::kZip64:
      return "entrada ZIP64, que o leitor não aceita";
    case EntryRefusal::kNone:
      break;
  }
  return {};
}

}  // namespace

bool is_empty_zip_archive(const std::filesystem::path& file) {
  // An end record with the longest comment the search admits is all such a file may hold.
  std::ifstream in(file, std::ios::binary);
  std::string bytes(kEndRecordSize + kEndSearchPositions, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.gcount() == 0 || in.peek() != std::char_traits<char>::eof()) return false;
  const std::span<const unsigned char> image(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size());
  const std::optional<std::uint64_t> end = find_end_record(image);
  return end && *end == 0 && read16(image.data() + 8) == 0 && read16(image.data() + 10) == 0 &&
         read32(image.data() + 12) == 0;
}

TZipRead::TZipRead(Reporter* reporter, const std::filesystem::path& aFileName,
                   std::uint32_t ZipStartOffset, std::uint32_t Size, bool ShowMessageBoxOnError)
    : reporter_(reporter) {
  open_file(aFileName, ZipStartOffset, Size, ShowMessageBoxOnError);
}

TZipRead::TZipRead(Reporter* reporter, const unsigned char* BufZip, std::uint32_t Size)
    : reporter_(reporter) {
  if (BufZip == nullptr) {
    last_error_ = "formato ZIP: nenhum conteúdo";
    return;
  }
  buf = BufZip;
  index(0, Size, true);
}

TZipRead::TZipRead(EmbeddedZip, const std::filesystem::path& file) : reporter_(nullptr) {
  open_embedded(file);
}

void TZipRead::open_file(const std::filesystem::path& file, std::uint32_t start, std::uint32_t size,
                         bool show_errors) {
  Result<int> fd = MappedFile::open_for_reading(file);
  if (!fd.ok()) {
    last_error_ = fd.failure().message;
    return;
  }
  Result<MappedFile> mapped = MappedFile::map(fd.value(), file);
  if (!mapped.ok()) {
    // The text is the file's name, as the operator knows it, under the caption "No File".
    return reject(mapped.failure().message, file.string(), "No File", show_errors);
  }
  mapping_ = std::move(mapped).value();
  const std::uint64_t mapped_size = std::min<std::uint64_t>(mapping_.size(), 0xFFFFFFFF);
  const auto image_size = static_cast<std::uint32_t>(
      size == 0 ? mapped_size : std::min<std::uint64_t>(size, mapped_size));
  buf = mapping_.data();

  // The first local header at or after `start` begins the archive.
  std::optional<std::uint32_t> found;
  if (image_size > 1 && start < image_size - 1) {
    const std::string_view searched(reinterpret_cast<const char*>(buf), image_size - 1);
    const std::size_t at = searched.find("PK\x03\x04", start);
    if (at != std::string_view::npos) found = static_cast<std::uint32_t>(at);
  }
  if (!found)
    return reject("nenhum ZIP encontrado em " + file.string(), "No ZIP found", "", show_errors);
  fZipStartOffset = *found;
  index(*found, image_size - *found, true);
}

void TZipRead::open_embedded(const std::filesystem::path& file) {
  Result<MappedFile> mapped = MappedFile::open(file);
  if (!mapped.ok()) {
    last_error_ = mapped.failure().message;
    return;
  }
  mapping_ = std::move(mapped).value();
  buf = mapping_.data();
  const auto image_size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(mapping_.size(), 0xFFFFFFFF));
  const std::span<const unsigned char> image(buf, image_size);
  const std::optional<std::uint64_t> end = find_end_record(image);
  if (!end)
    return reject("formato ZIP: nenhum arquivo ZIP anexado a " + file.string(), "", "", false);
  // The central directory ends where the end record begins; what precedes the archive is
  // the difference between that place and the offsets the archive itself records.
  const std::uint64_t directory_size = read32(image.data() + *end + 12);
  const std::uint64_t directory_offset = read32(image.data() + *end + 16);
  if (directory_size + directory_offset > *end)
    return reject("formato ZIP: nenhum arquivo ZIP anexado a " + file.string(), "", "", false);
  fZipStartOffset = static_cast<std::uint32_t>(*end - directory_size - directory_offset);
  index(fZipStartOffset, image_size - fZipStartOffset, false);
}

void TZipRead::index(std::uint32_t start, std::uint32_t size, bool show_errors) {
  const std::span<const unsigned char> image(buf + start, size);
  const std::optional<std::uint64_t> end = find_end_record(image);
  if (!end)
    return reject("formato ZIP: fim do diretório central não encontrado", "ZIP format", "",
                  show_errors);
  const unsigned char* end_record = image.data() + *end;
  const std::uint64_t directory = read32(end_record + 16);
  if (directory > *end + kEndRecordSize)
    return reject("formato ZIP: diretório central além do registro final", "", "", false);
  const std::uint16_t total = read16(end_record + 10);
  entries_.reserve(std::min<std::uint64_t>(total, (size - directory) / kCentralHeaderSize + 1));

  const auto damaged = [&](const std::string& why) {
    reject("formato ZIP: " + why, "ZIP format", "", show_errors);
  };
  // Room for a local header and a name of usual length.
  unsigned char local_copy[kLocalHeaderSize + 512];
  std::uint64_t at = directory;
  for (std::uint16_t i = 0; i < total; ++i) {
    if (at + kCentralHeaderSize > size) return damaged("diretório central incompleto");
    const unsigned char* record = image.data() + at;
    if (read32(record) != kCentralSignature) return damaged("registro central sem assinatura");
    const std::uint64_t local = read32(record + 42);
    if (local + kLocalHeaderSize > size) return damaged("cabeçalho local fora do arquivo");
    // The header and the name after it are read from the archive file when the reader has one:
    // a read costs less than mapping a page in for a few bytes.
    const std::size_t read_length = std::min<std::uint64_t>(sizeof(local_copy), size - local);
    const unsigned char* local_bytes = image.data() + local;
    if (mapping_.readable() &&
        mapping_.read_at(static_cast<std::size_t>(local_bytes - mapping_.data()),
                         {local_copy, read_length}))
      local_bytes = local_copy;
    // Without its signature the header is not one, and its lengths and sizes would be
    // whatever bytes lie there.
    if (read32(local_bytes) != kLocalSignature)
      return damaged("nenhum cabeçalho local onde o registro central aponta");
    TZipEntry entry;
    entry.info = reinterpret_cast<const TFileInfo*>(image.data() + local + 4);
    std::memcpy(&entry.header, local_bytes + 4, sizeof(entry.header));
    const TFileInfo& info = entry.header;
    const std::uint64_t name_at = local + kLocalHeaderSize;
    const std::uint64_t data_at = name_at + info.nameLen + info.extraLen;
    if (data_at > size) return damaged("cabeçalho local fora do arquivo");
    const unsigned char* const name = kLocalHeaderSize + info.nameLen <= read_length
                                          ? local_bytes + kLocalHeaderSize
                                          : image.data() + name_at;
    entry.data = image.data() + data_at;
    entry.name_length = std::min<std::size_t>(info.nameLen, kMaxNameLength);
    std::memcpy(entry.Name, name, entry.name_length);
    std::replace(entry.Name, entry.Name + entry.name_length, '/', '\\');
    at += kCentralHeaderSize + read16(record + 28) + read16(record + 30) + read16(record + 32);

    // A header in every part of the archive is read here; what lies before it is done with.
    read_up_to(image.data() + local);
    const bool folder = entry.name_length > 0 && entry.Name[entry.name_length - 1] == '\\';
    if ((info.zzipMethod != kMethodStored && info.zzipMethod != kMethodDeflated) || folder)
      continue;
    const bool deferred = (info.flags & kFlagDataDescriptor) != 0;
    entry.crc = deferred ? read32(record + 16) : info.zcrc32;
    entry.zip_size = deferred ? read32(record + 20) : info.zzipSize;
    entry.full_size = deferred ? read32(record + 24) : info.zfullSize;
    entry.executable = record[5] == kHostUnix && ((read32(record + 38) >> 16) & kUnixExecuteBits);
    entry.utf8_name =
        (info.flags & kFlagUtf8Name) != 0 ||
        is_valid_utf8(std::string_view(reinterpret_cast<const char*>(name), info.nameLen));
    if (!agrees_with_record(info, name, record,
                            size - static_cast<std::uint64_t>(record - image.data()), deferred))
      return damaged("cabeçalho local e diretório central diferem na entrada " + name_of(entry));
    if ((info.flags & kFlagEncrypted) != 0) {
      entry.refusal = EntryRefusal::kEncrypted;
    } else if (entry.zip_size == kZip64Marker || entry.full_size == kZip64Marker ||
               read32(record + 20) == kZip64Marker || read32(record + 24) == kZip64Marker) {
      entry.refusal = EntryRefusal::kZip64;
    } else {
      if (data_at + stored_bytes(entry).size() > size)
        return damaged("dados da entrada além do fim do arquivo");
    }
    entries_.push_back(entry);
  }
}

void TZipRead::read_up_to(const unsigned char* position) {
  if (released_ == nullptr || position < released_) released_ = position;
  if (static_cast<std::size_t>(position - released_) < kReleaseBatch) return;
  mapping_.release({released_, static_cast<std::size_t>(position - released_)});
  released_ = position;
}

void TZipRead::reject(const std::string& why, std::string_view dialog, std::string_view caption,
                      bool show) {
  entries_.clear();
  mapping_ = MappedFile();
  buf = nullptr;
  last_error_ = why;
  if (show && reporter_ != nullptr) reporter_->show_message(DialogKind::kError, dialog, caption);
}

const TZipEntry* TZipRead::usable(int aIndex) const {
  // Indexes are unsigned: a negative one is past the end.
  if (static_cast<unsigned>(aIndex) >= entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(aIndex)];
}

bool TZipRead::refuse(const std::string& why) {
  last_error_ = why;
  return false;
}

int TZipRead::NameToIndex(std::string_view aName) const {
  // An absent name finds nothing, not an entry stored without a name.
  if (aName.empty()) return -1;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (equals_ignore_case(std::string_view(entries_[i].Name), aName)) return static_cast<int>(i);
  return -1;
}

TZipRead::GrowingBuffer::~GrowingBuffer() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}

unsigned char* TZipRead::GrowingBuffer::reserve(std::size_t length) {
  if (length <= size_ && bytes_ != nullptr) return bytes_;
  // Room for nothing is still a place to point at.
  length = std::max<std::size_t>(length, 1);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (length > std::numeric_limits<std::size_t>::max() - page) return nullptr;
  const std::size_t size = (length + page - 1) / page * page;
  void* const grown = bytes_ == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                        : mremap(bytes_, size_, size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  bytes_ = static_cast<unsigned char*>(grown);
  size_ = size;
  return bytes_;
}

std::optional<std::span<const unsigned char>> TZipRead::read_data(const TZipEntry& entry,
                                                                  std::size_t offset,
                                                                  std::size_t length,
                                                                  unsigned char* into) const {
  const std::span<const unsigned char> in_image = stored_bytes(entry).subspan(offset, length);
  if (!mapping_.readable()) return in_image;
  if (into == nullptr) return std::nullopt;
  const auto at = static_cast<std::size_t>(in_image.data() - mapping_.data());
  if (!mapping_.read_at(at, {into, length})) return std::nullopt;
  return std::span<const unsigned char>(into, length);
}

std::optional<std::span<const unsigned char>> TZipRead::check_into(const TZipEntry& entry,
                                                                   unsigned char* out) {
  const std::span<const unsigned char> data = stored_bytes(entry);
  std::optional<std::span<const unsigned char>> content;
  if (entry.header.zzipMethod == kMethodStored) {
    content = read_data(entry, 0, entry.full_size, out);
  } else {
    const std::optional<std::span<const unsigned char>> deflated =
        read_data(entry, 0, data.size(), read_.reserve(data.size()));
    if (deflated && inflater_.inflate(*deflated, {out, entry.full_size}))
      content = std::span<const unsigned char>(out, entry.full_size);
  }
  if (!content || update_crc32(0, *content) != entry.crc) return std::nullopt;
  return content;
}

std::optional<TZipRead::Checked> TZipRead::checked_content(const TZipEntry& entry) {
  const std::span<const unsigned char> data = stored_bytes(entry);
  // A size its data cannot produce is a lie of the headers: nothing is allocated for it.
  if (!size_is_possible(entry.header.zzipMethod, data.size(), entry.full_size)) return std::nullopt;
  if (entry.header.zzipMethod == kMethodStored && entry.full_size > kHeldWhole) {
    std::uint32_t crc = 0;
    for (std::size_t offset = 0; offset < data.size();) {
      const std::size_t length = std::min(data.size() - offset, kWritePiece);
      const std::optional<std::span<const unsigned char>> piece =
          read_data(entry, offset, length, read_.reserve(length));
      if (!piece) return std::nullopt;
      crc = update_crc32(crc, *piece);
      offset += length;
    }
    if (crc != entry.crc) return std::nullopt;
    return Checked{data, true};
  }
  // The stored bytes of a reader without a file are checked where they are.
  const bool in_image = entry.header.zzipMethod == kMethodStored && !mapping_.readable();
  unsigned char* const out = in_image ? nullptr : content_.reserve(entry.full_size);
  if (out == nullptr && !in_image) return std::nullopt;
  const std::optional<std::span<const unsigned char>> content = check_into(entry, out);
  if (!content) return std::nullopt;
  return Checked{*content, false};
}

std::string TZipRead::UnZip(int aIndex) {
  last_error_.clear();
  const TZipEntry* entry = usable(aIndex);
  if (entry == nullptr) {
    refuse("nenhuma entrada " + std::to_string(aIndex));
    return {};
  }
  if (entry->refusal != EntryRefusal::kNone) {
    refuse(name_of(*entry) + ": " + refusal_text(entry->refusal));
    return {};
  }
  std::optional<Checked> content = checked_content(*entry);
  std::string result;
  if (content) {
    try {
      // A large stored entry is copied from the image.
      result.assign(reinterpret_cast<const char*>(content->content.data()),
                    content->content.size());
    } catch (const std::bad_alloc&) {
      content.reset();
    }
  }
  if (!content) {
    if (reporter_ != nullptr) reporter_->show_message(DialogKind::kPlain, "CRC", "");
    refuse(name_of(*entry) + ": CRC não confere");
    return {};
  }
  return result;
}

bool TZipRead::check_entry(int aIndex) {
  last_error_.clear();
  const TZipEntry* entry = usable(aIndex);
  if (entry == nullptr) return refuse("nenhuma entrada " + std::to_string(aIndex));
  if (entry->refusal != EntryRefusal::kNone)
    return refuse(name_of(*entry) + ": " + refusal_text(entry->refusal));
  if (!checked_content(*entry)) return refuse(name_of(*entry) + ": CRC não confere");
  return true;
}

TZipRead::TargetFolder& TZipRead::target_folder(const std::filesystem::path& DestPath,
                                                std::string_view relative) {
  const std::string key = joined(DestPath, relative);
  if (const auto known = folders_.find(key); known != folders_.end()) return known->second;
  TargetFolder folder;
  if (relative.empty()) {
    folder.path = DestPath;
  } else {
    TargetFolder& parent = target_folder(DestPath, parent_of(relative));
    std::string name(last_component(relative));
    struct stat info {};
    find_in(parent, name, info);
    folder.path = parent.path / name;
  }
  folder.on_disk = is_folder(folder.path);
  // A folder looked into loses what a killed run left there.
  if (folder.on_disk) remove_abandoned(folder.path);
  return folders_.emplace(key, std::move(folder)).first->second;
}

std::unordered_map<std::string, std::string>& TZipRead::names_in(TargetFolder& folder) {
  if (!folder.listed) {
    bool listed = false;
    folder.names = list_folder(folder.path, listed);
    folder.listed = true;
  }
  return folder.names;
}

bool TZipRead::find_in(TargetFolder& folder, std::string& name, struct stat& info) {
  // The exact name first: only a name missing as written needs the folder's listing.
  if (lstat(joined(folder.path, name).c_str(), &info) == 0) return true;
  return find_other_case(folder.path, names_in(folder), name, info);
}

void TZipRead::make_folder(const std::filesystem::path& DestPath, std::string_view relative) {
  TargetFolder& folder = target_folder(DestPath, relative);
  if (folder.on_disk || relative.empty()) return;
  make_folder(DestPath, parent_of(relative));
  // A failure shows when the file is created in it.
  if (mkdir(folder.path.c_str(), 0777) == 0) {
    folder.listed = true;  // new, so empty
  } else if (errno != EEXIST) {
    return;
  }
  folder.on_disk = true;
  const std::string name = folder.path.filename().string();
  names_in(target_folder(DestPath, parent_of(relative))).emplace(fold_case(name), name);
}

TZipRead::~TZipRead() { static_cast<void>(FinishWrites()); }

bool TZipRead::UnZipFile(int aIndex, const std::filesystem::path& DestPath, bool ForceWriteFlush,
                         WhenInPlace when_in_place) {
  last_error_.clear();
  const TZipEntry* entry = usable(aIndex);
  if (entry == nullptr) return refuse("nenhuma entrada " + std::to_string(aIndex));
  const std::string name = name_of(*entry);
  if (entry->refusal != EntryRefusal::kNone)
    return refuse(name + ": " + refusal_text(entry->refusal));
  if (DestPath.empty()) return refuse(name + ": nenhuma pasta de destino");
  // The destination is looked at once per reader, unless it was missing.
  TargetFolder& destination = target_folder(DestPath, {});
  if (!destination.on_disk) destination.on_disk = is_folder(DestPath);
  if (!destination.on_disk) return refuse(name + ": a pasta " + DestPath.string() + " não existe");
  const std::optional<std::string> relative = relative_target(*entry);
  if (!relative) return refuse(name + ": o nome sai da pasta de destino");

  TargetFolder& folder = target_folder(DestPath, parent_of(*relative));
  std::string file_name(last_component(*relative));
  struct stat existing {};
  const bool exists = find_in(folder, file_name, existing);
  // Converting local time reads the time zone's file each time; a package's entries mostly
  // share a few times.
  const std::uint32_t dos_time =
      static_cast<std::uint32_t>(entry->header.zlastModDate) << 16 | entry->header.zlastModTime;
  if (!last_time_ || last_time_->first != dos_time)
    last_time_.emplace(dos_time, entry_time(entry->header));
  const std::time_t time = last_time_->second;
  if (when_in_place == WhenInPlace::kSkip && exists &&
      already_in_place(existing, time, entry->full_size))
    return true;

  const std::optional<Checked> content = checked_content(*entry);
  if (!content) {
    if (reporter_ != nullptr) reporter_->show_message(DialogKind::kPlain, "CRC", name);
    return refuse(name + ": CRC não confere");
  }
  make_folder(DestPath, parent_of(*relative));
  const std::filesystem::path target = folder.path / file_name;
  Result<PendingFile> created =
      PendingFile::create(target, entry->executable,
                          ForceWriteFlush ? PendingFile::Placement::kAlwaysTemporary
                                          : PendingFile::Placement::kDirectWhenNew);
  if (!created.ok()) return refuse(name + ": " + created.failure().message);
  PendingFile& pending = created.value();
  // A later entry of the same name in another case replaces this one.
  names_in(folder).emplace(fold_case(file_name), file_name);

  // Piece by piece, so a large entry stored in the package is never in memory whole.
  const std::span<const unsigned char> bytes = content->content;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t length = std::min(bytes.size() - offset, kWritePiece);
    const std::optional<std::span<const unsigned char>> piece =
        content->read_again ? read_data(*entry, offset, length, read_.reserve(length))
                            : bytes.subspan(offset, length);
    if (!piece) return refuse(name + ": o arquivo compactado não pôde ser lido");
    if (const Status written = pending.write(*piece); !written.ok())
      return refuse(name + ": " + written.failure().message);
    offset += length;
  }
  const Status timed = pending.set_times(time);
  if (const Status closed = pending.close_file(); !closed.ok())
    return refuse(name + ": " + closed.failure().message);
  if (ForceWriteFlush) {
    unflushed_.push_back({std::move(pending), static_cast<std::size_t>(aIndex)});
  } else if (!put_in_place(*entry, pending)) {
    return false;
  }
  if (!timed.ok()) return refuse(name + ": " + timed.failure().message);
  return true;
}

Status TZipRead::FinishWrites() {
  std::vector<Unflushed> batch = std::move(unflushed_);
  unflushed_.clear();
  if (batch.empty()) return {};
  // One flush per file system covers every file written there, however many.
  std::vector<std::pair<dev_t, std::filesystem::path>> disks;
  for (const Unflushed& item : batch) {
    const auto same = [&item](const auto& disk) { return disk.first == item.file.device(); };
    if (std::none_of(disks.begin(), disks.end(), same))
      disks.emplace_back(item.file.device(), item.file.target().parent_path());
  }
  const auto flush_all = [&disks]() -> Status {
    for (const auto& disk : disks)
      if (Status synced = sync_file_system(disk.second); !synced.ok()) return synced;
    return {};
  };
  // Until the new content is on the disk, every target keeps its old one.
  if (Status flushed = flush_all(); !flushed.ok()) {
    last_error_ = flushed.failure().message;
    return flushed;
  }
  std::optional<Failure> first_failure;
  for (Unflushed& item : batch) {
    if (!put_in_place(entries_[item.entry], item.file) && !first_failure)
      first_failure = Failure{0, last_error_};
  }
  if (Status flushed = flush_all(); !flushed.ok() && !first_failure)
    first_failure = flushed.failure();
  if (first_failure) {
    last_error_ = first_failure->message;
    return *first_failure;
  }
  return {};
}

bool TZipRead::put_in_place(const TZipEntry& entry, PendingFile& pending) {
  for (int tries = 1;; ++tries) {
    const Status placed = pending.commit();
    if (placed.ok()) return true;
    if (reporter_ != nullptr)
      reporter_->show_message(DialogKind::kError,
                              "File " + ascii_upper(name_of(entry)) + kInUseText, "");
    // Headless nobody can free the file, so the first refusal is the last.
    if (reporter_ == nullptr || !reporter_->interactive() || tries == kMaxReplaceTries)
      return refuse(name_of(entry) + ": " + placed.failure().message);
  }
}

bool TZipRead::CheckFile(int aIndex, const std::filesystem::path& DestPath) const {
  const TZipEntry* entry = usable(aIndex);
  if (entry == nullptr || DestPath.empty()) return false;
  const std::optional<std::string> relative = relative_target(*entry);
  if (!relative) return false;
  const std::filesystem::path target = path_on_disk(DestPath, std::filesystem::path(*relative));
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(target, error);
  if (error || size != entry->full_size) return false;
  if (size == 0) return true;
  const std::optional<std::uint32_t> crc = file_crc32(target);
  return crc && *crc == entry->crc;
}

std::string TZipRead::GetInitialExeContent() const {
  if (buf == nullptr || entries_.empty() || fZipStartOffset == 0) return {};
  return std::string(reinterpret_cast<const char*>(buf), fZipStartOffset);
}

}  // namespace lumetra
