// backup_record.cpp: checked copies into a backup folder and the record that lists them.
#include "dbupdate/backup_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <span>
#include <system_error>

#include "common/error_text.h"
#include "platform/sha256.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The two dump names that is_complete_backup counts; a record must list both of them for its
// folder to count as complete.
constexpr const char* kDataDump = "shop.sql";
constexpr const char* kControlDump = "controle.sql";
constexpr std::size_t kDigestLength = 64;

// Only lower-case hexadecimal passes, so a record line whose digest has capitals is read as an
// unreadable line.
bool is_digest(std::string_view text) {
  return text.size() == kDigestLength &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "<sha256> <size> <name>"; false when the line is not one.
bool parse_line(std::string_view line, BackedUpFile& file) {
  // The line splits at its first two spaces, and the name is everything after the second one, so a
  // name may hold spaces. Example: a 64-digit digest, then " 1024 shop.sql": first is 64, second
  // is 69, and size is the 4 characters from 65, "1024".
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || !is_digest(line.substr(0, first))) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view size = line.substr(first + 1, second - first - 1);
  // from_chars into an unsigned type takes no sign and reports a value too large for uintmax_t as
  // an error; the end check rejects text such as "12a" between the spaces.
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), file.size);
  if (error != std::errc() || end != size.data() + size.size() || size.empty()) return false;
  // The digest and name are stored before the name is checked, so on a false return file may be
  // partly filled; read_backup_record then drops it.
  file.sha256 = std::string(line.substr(0, first));
  file.name = std::string(line.substr(second + 1));
  // The name must be a single entry directly in the folder, so folder / name never leaves it.
  return !file.name.empty() && file.name.find('/') == std::string::npos && file.name != "." &&
         file.name != "..";
}

}  // namespace

// The size is counted from the bytes actually read, not taken from the file system, so it always
// describes the same bytes as the digest.
Result<BackedUpFile> file_digest(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_failure("não foi possível abrir", file, errno);
  BackedUpFile digest{file.filename().string(), 0, ""};
  Sha256 sha;
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read cut short by a signal is retried instead of failing the digest.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is saved first because close may change it.
      const int code = errno;
      ::close(fd);
      return file_failure("não foi possível ler", file, code);
    }
    // A read of 0 bytes is the end of the file.
    if (got == 0) break;
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    digest.size += static_cast<std::uintmax_t>(got);
  }
  ::close(fd);
  digest.sha256 = sha.hex_digest();
  return digest;
}

// Two digests are compared: one of the blocks copy_file_flushed passes while copying, and one of
// the copy read back from disk by file_digest.
Result<BackedUpFile> copy_checked(const fs::path& from, const fs::path& to, FileAccess access) {
  Sha256 sha;
  std::uintmax_t size = 0;
  const Status copied = copy_file_flushed(from, to, access, [&](std::span<char> block) {
    sha.update(std::string_view(block.data(), block.size()));
    size += block.size();
  });
  if (!copied.ok()) return copied.failure();
  // The entry is named after the destination, so the record lists the file as it sits in the
  // backup folder.
  const BackedUpFile source{to.filename().string(), size, sha.hex_digest()};
  const Result<BackedUpFile> copy = file_digest(to);
  // A copy that cannot be read back is reported as a failure and left in place; only a mismatch
  // removes it.
  if (!copy.ok()) return copy.failure();
  if (copy.value().size == source.size && copy.value().sha256 == source.sha256) return source;
  // The result of the removal is ignored: the mismatch is reported either way.
  std::error_code ignored;
  fs::remove(to, ignored);
  // Code 0, as there is no errno; the message gives both sizes, such as "(1000 de 1024 bytes)".
  return Failure{0, "a cópia " + to.string() + " não confere com o original " + from.string() +
                        " (" + std::to_string(copy.value().size) + " de " +
                        std::to_string(source.size) + " bytes)"};
}

// The whole text is built before anything is written, so a bad name fails with the old record
// untouched.
Status write_backup_record(const fs::path& folder, const std::vector<BackedUpFile>& files) {
  std::string text;
  for (const BackedUpFile& file : files) {
    // One line per file: a name that breaks the line cannot be listed.
    if (file.name.find_first_of("\r\n") != std::string::npos)
      return Failure{0, "nome de arquivo com quebra de linha em " + folder.string()};
    // Same field order that parse_line reads, such as "<digest> 2048 shop.sql\n".
    text += file.sha256 + " " + std::to_string(file.size) + " " + file.name + "\n";
  }
  if (const Status written = replace_file(folder / kBackupRecordName, text, FileAccess::kPrivate);
      !written.ok())
    return written;
  // Flushed after the record, so that the record's entry in the folder also reaches the disk.
  return flush_folder(folder);
}

Result<std::vector<BackedUpFile>> read_backup_record(const fs::path& folder) {
  const fs::path record = folder / kBackupRecordName;
  const Result<std::optional<std::string>> text = read_file_if_exists(record);
  if (!text.ok()) return text.failure();
  // ENOENT tells a missing record apart from one that could not be read or parsed.
  if (!text.value()) return Failure{ENOENT, "falta " + record.string()};
  std::vector<BackedUpFile> files;
  std::string_view rest = *text.value();
  // An empty record yields an empty list without failing; is_complete_backup then finds no dumps.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its newline is taken as a write that was cut short.
    if (end == std::string_view::npos)
      return Failure{0, record.string() + " está incompleto: a última linha não termina"};
    BackedUpFile file;
    if (!parse_line(rest.substr(0, end), file))
      return Failure{0, record.string() + " tem uma linha ilegível: " +
                            std::string(rest.substr(0, std::min<std::size_t>(end, 100)))};
    files.push_back(std::move(file));
    // Skips the newline too; an empty line between two newlines has no space and fails parse_line.
    rest.remove_prefix(end + 1);
  }
  return files;
}

std::string backup_file_mismatch(const fs::path& folder, const BackedUpFile& recorded) {
  const Result<BackedUpFile> now = file_digest(folder / recorded.name);
  if (!now.ok()) return now.failure().message;
  // The size is compared before the digest, so a file of another length is reported by its bytes.
  if (now.value().size != recorded.size)
    return "tem " + std::to_string(now.value().size) + " bytes, e o backup copiou " +
           std::to_string(recorded.size);
  if (now.value().sha256 != recorded.sha256)
    return "o conteúdo não é o que o backup copiou (SHA-256 " + now.value().sha256 +
           ", registrado " + recorded.sha256 + ")";
  return "";
}

// Only the two dumps are checked, and only by size; other files in the record are not looked at.
bool is_complete_backup(const fs::path& folder) {
  const Result<std::vector<BackedUpFile>> record = read_backup_record(folder);
  if (!record.ok()) return false;
  int dumps = 0;
  for (const BackedUpFile& file : record.value()) {
    if (file.name != kDataDump && file.name != kControlDump) continue;
    std::error_code error;
    // On an error file_size returns the largest uintmax_t, so the error is tested as well.
    if (fs::file_size(folder / file.name, error) != file.size || error) return false;
    ++dumps;
  }
  return dumps == 2;
}

}  // namespace lumetra
