// native_executable.h: whether a file is a program this machine can run: an ELF executable of
// this machine's word size, byte order and processor. A Windows build published by mistake
// fails here instead of replacing the program with one that no longer starts.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumetra {

// A failure says what the file is instead, in words for the update log.
Status check_native_executable(const std::filesystem::path& path);

}  // namespace lumetra
