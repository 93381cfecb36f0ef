// file_version.h: reads a file's version from the first VS_FIXEDFILEINFO block in it, which
// is where Windows programs keep theirs and where our build embeds its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace lumetra {

struct FileVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned release = 0;
  unsigned build = 0;
  std::string text() const;  // "major.minor.release.build"
};

// No value when the file holds no version block; a failure when it cannot be read.
Result<std::optional<FileVersion>> read_file_version(const std::filesystem::path& path);

}  // namespace lumetra
