// config_folder.h: where the system settings file Quelmar.ini lives.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

inline constexpr std::string_view kConfigFileName = "Quelmar.ini";

// Empty APath: the running program's folder. APath naming an existing directory: APath.
// Otherwise the folder part of APath (up to and including its last "/"). A "/" is appended
// unless the result ends with one, so a path without a folder part gives "/".
std::string ConfigFolder(std::string_view APath);
// ConfigFolder(APath) followed by "Quelmar.ini".
std::string IniFileName(std::string_view APath);

}  // namespace lumetra
