// bootstrap_files.h: the three files an installation cannot start without, fetched from the
// maker's distribution site when they are missing from the program folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/progress.h"

namespace lumetra {

// The distribution site's address, ending in "/": LUMETRA_DIST_URL, else the deployment's.
std::string distribution_site();

// For "Quelmar.ini", "libeay32.dll" and "ssleay32.dll", in this order: a file missing from
// program_folder is downloaded from "desktop/<name>" of the distribution site. A failure prints
// the file's line and goes on with the next file; nothing is printed on success.
void FetchBootstrapFiles(Progress& progress, const std::filesystem::path& program_folder);

// The names of the files FetchBootstrapFiles would download now, in its order.
std::vector<std::string> missing_bootstrap_files(const std::filesystem::path& program_folder);

}  // namespace lumetra
