// atomic_file.h: reading a small file whole and replacing it whole, so that a crash or a full
// disk in the middle of a write never leaves half a file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra {

// The file's bytes; no value when the file does not exist; a failure when it exists but
// cannot be read.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Who may read a file that replace_file writes.
enum class FileAccess {
  kShared,   // a new file gets mode 0644 less the umask; an existing file keeps its mode
  kPrivate,  // always mode 0600: its owner alone
};

// Writes content to a temporary file in the same folder, flushes it to disk and renames it
// over path (the target of path when path is a symbolic link). The old file stays whole until
// the rename; on any failure the temporary file is removed. A temporary file of path that a
// writer left when it died before its rename is removed by the next write of path.
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    FileAccess access = FileAccess::kShared);

// Rewrites a block of a file's bytes in place while it is copied.
using BlockTransform = std::function<void(std::span<char> block)>;

// Puts a copy of `from` at `to` as replace_file puts its content there, head first, each block
// passed through transform on the way when one is given, and flushes the folder's entry too:
// once this returns ok the copy survives a power cut, so `from` may be removed. `from` and `to`
// may be the same file.
Status copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to,
                         FileAccess access, const BlockTransform& transform = {},
                         std::string_view head = {});

// Flushes folder's entries to disk: a file renamed or created in it stays after a power cut.
Status flush_folder(const std::filesystem::path& folder);

// Creates path empty, or empties it, with mode 0600 whatever the umask, for another program to
// write into: nothing it writes there is ever open to other users.
Status create_private_file(const std::filesystem::path& path);

}  // namespace lumetra
