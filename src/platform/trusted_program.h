// trusted_program.h: whether a program file, or a folder, can be changed by a user less trusted
// than the one running us. Running a program that someone else may replace hands them our
// user (root, for the nightly run), so every program we start is judged here first.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumetra {

// A file or folder is safe when it and every folder above it belong to root or to the effective
// user and no one else can write them. The group counts as someone else, for every user: we
// cannot tell from the file system who its members are. A folder above with the sticky bit
// (/tmp) may be writable by all, as others cannot rename or remove what they do not own there;
// the file or folder judged itself may not. Symbolic links are followed the way the system
// follows them, and the folders they live in are judged too, since whoever can write those can
// point the link elsewhere. The failure names the path and the first thing found wrong in it.

// "Programa recusado: <file> pode ser alterado por outro usuário (<what is wrong>)" when the
// program must not be started.
Status check_trusted_program(const std::filesystem::path& file);

// "<folder> pode ser alterada por outro usuário (<what is wrong>)" when the folder is not safe.
Status check_trusted_folder(const std::filesystem::path& folder);

}  // namespace lumetra
