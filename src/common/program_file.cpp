// program_file.cpp: the running executable's path, from /proc.
#include "common/program_file.h"

#include <system_error>

namespace lumetra {

std::filesystem::path executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace lumetra
