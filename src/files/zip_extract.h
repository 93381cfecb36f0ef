// zip_extract.h: extraction of a whole archive, every entry under its relative path, for
// callers that need all of it or nothing reported (the self-update's package).
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumetra {

// Extracts every entry of the archive file `archive` into `folder` (created when missing),
// replacing existing files, and flushes them to the disk before it returns. Nothing is shown;
// the failure names the archive or the first entry that could not be written, and entries
// before it stay extracted.
Status extract_whole_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& folder);

}  // namespace lumetra
