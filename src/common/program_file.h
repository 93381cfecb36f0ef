// program_file.h: where the running program lives; its folder is the program folder
// against which every local file is addressed.
#pragma once

#include <filesystem>

namespace lumetra {

// Full path of the running executable; empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace lumetra
