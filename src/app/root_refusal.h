// root_refusal.h: whether the program may run as root from its folder. Whoever can write the
// program folder decides what a run there reads and starts, so a run as root on a folder another
// user can write would hand them root; it is refused unless the operator allows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {

// The line that refuses the run, when the effective user is root and program_folder (or a
// folder above it) can be changed by another user (check_trusted_folder); nothing otherwise.
std::optional<std::string> root_refusal(const std::filesystem::path& program_folder);

}  // namespace lumetra
