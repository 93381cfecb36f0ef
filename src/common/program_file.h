// program_file.h: where the running program lives; its folder is the program folder
// against which every local file is addressed.
#pragma once

#include <filesystem>

namespace lumetra {

// Full path of the running executable; empty when the system cannot tell. A file renamed over
// it since it started (the self-update's swap) does not change it: the path is the same.
std::filesystem::path executable_path();

// True when the running executable's file was replaced or removed since it started, so the
// file at executable_path() is no longer the program that runs.
bool executable_replaced();

}  // namespace lumetra
