// settings_file_check.h: what is wrong in Quelmar.ini in ways the settings never report (a
// missing value reads as its default): a file that cannot be read or is not text, a section
// header without its "]", a port that is not a number. Each problem is one line for the
// operator.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumetra {

// The problems of the settings file at `path`, one line each; none for a sound file. A missing
// file is one problem, naming the path looked in.
std::vector<std::string> settings_file_problems(const std::filesystem::path& path);

}  // namespace lumetra
