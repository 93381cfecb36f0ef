// page_cache.h: whether a file still has content in memory that is not yet on the disk, read
// from the kernel's flags of the file's cached pages. Tests use it to see that a durable
// extraction flushed what it wrote, which no other file operation shows.
#pragma once

#include <filesystem>
#include <optional>

namespace lumetra::testing {

// True when some page of the file is dirty (written, not yet on the disk); nothing when the
// kernel does not say (reading page flags needs root).
std::optional<bool> has_unwritten_pages(const std::filesystem::path& file);

}  // namespace lumetra::testing
