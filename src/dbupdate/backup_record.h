// backup_record.h: the record of what a backup copied ("conteudo.sha256": each file's SHA-256,
// size and name), written as the backup folder's last act once every copy was read back whole.
// A folder without it is a backup that failed or was cut short, and is never offered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/atomic_file.h"

namespace lumetra {

inline constexpr const char* kBackupRecordName = "conteudo.sha256";

// One file of a backup folder as the record lists it: a line "<sha256> <size> <name>".
struct BackedUpFile {
  std::string name;  // directly in the backup folder
  std::uintmax_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Copies from to `to` as copy_file_flushed does, then reads the copy back: it must have the
// size and digest of the bytes read from `from`. The copy's entry (named as `to`), or a
// failure saying what went wrong; a copy that does not match is removed.
Result<BackedUpFile> copy_checked(const std::filesystem::path& from,
                                  const std::filesystem::path& to, FileAccess access);

// The size and digest of a file as it is now, named as its file name.
Result<BackedUpFile> file_digest(const std::filesystem::path& file);

// Writes the record of folder, replacing any, and flushes it and the folder's entry to disk.
Status write_backup_record(const std::filesystem::path& folder,
                           const std::vector<BackedUpFile>& files);

// The record of folder. A failure when it is missing, cannot be read or has a line that is not
// "<sha256> <size> <name>".
Result<std::vector<BackedUpFile>> read_backup_record(const std::filesystem::path& folder);

// Empty when folder holds the file as the record lists it (size and digest); otherwise the
// reason, in words for the operator.
std::string backup_file_mismatch(const std::filesystem::path& folder, const BackedUpFile& recorded);

// True when folder is a backup that completed: its record lists both dumps, and each is there
// with the recorded size (digests are left to a restore, which reads the files anyway).
bool is_complete_backup(const std::filesystem::path& folder);

}  // namespace lumetra
