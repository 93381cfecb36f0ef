// config_folder.cpp: ConfigFolder and IniFileName.
#include "config/config_folder.h"

#include <filesystem>
#include <system_error>

#include "common/program_file.h"

namespace lumetra {

std::string ConfigFolder(std::string_view APath) {
  std::string folder;
  std::error_code error;
  if (APath.empty()) {
    folder = executable_path().parent_path().string();
  } else if (std::filesystem::is_directory(std::filesystem::path(APath), error)) {
    folder = APath;
  } else {
    const std::size_t slash = APath.rfind('/');
    if (slash != std::string_view::npos) folder = APath.substr(0, slash + 1);
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string IniFileName(std::string_view APath) {
  return ConfigFolder(APath) + std::string(kConfigFileName);
}

}  // namespace lumetra
