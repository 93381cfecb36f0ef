// version.h: comparison of four-part version texts (major.minor.release.build).
#pragma once

#include <optional>
#include <string_view>

namespace lumetra {

// True when B is newer than A: (major, minor, release, build) of B is greater than that of A,
// the fields compared as whole numbers of any width, in that order of significance.
// Raises Error "'%s' is not a valid integer value" (the offending field in place of %s) when
// either text is not four dot-separated whole numbers.
bool IsVersionNewer(std::string_view A, std::string_view B);

// IsVersionNewer for texts read from a server or a file, which may be empty or not versions:
// no value then, instead of an error.
std::optional<bool> version_newer(std::string_view A, std::string_view B);

}  // namespace lumetra
