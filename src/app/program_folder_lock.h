// program_folder_lock.h: one run of the program at a time in a program folder, whichever front
// end started it. The second one tells the operator and ends.
#pragma once

#include <filesystem>
#include <optional>

#include "common/reporter.h"
#include "platform/folder_lock.h"

namespace lumetra {

// Takes the program folder's lock, held until the returned object goes. Nothing when another
// process holds it or it cannot be taken; the reason was then shown as an error dialog.
std::optional<FolderLock> lock_program_folder(const std::filesystem::path& folder,
                                              Reporter& reporter);

}  // namespace lumetra
