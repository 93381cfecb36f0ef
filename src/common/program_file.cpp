// program_file.cpp: the running executable's path, from /proc.
#include "common/program_file.h"

#include <string>
#include <string_view>
#include <system_error>

namespace lumetra {

std::filesystem::path executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path();
  // Once a self-update's swap put the new program in place, the link names the old file so;
  // the program's place is still the name without it.
  constexpr std::string_view kReplaced = " (deleted)";
  const std::string text = path.string();
  if (text.size() > kReplaced.size() &&
      text.compare(text.size() - kReplaced.size(), kReplaced.size(), kReplaced) == 0)
    path = text.substr(0, text.size() - kReplaced.size());
  return path;
}

}  // namespace lumetra
