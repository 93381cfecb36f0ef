// program_file.cpp: the running executable's path, from /proc.
#include "common/program_file.h"

#include <string>
#include <string_view>
#include <system_error>

namespace lumetra {

namespace {

// What the kernel appends to the link of a program whose file is gone from its folder.
constexpr std::string_view kGone = " (deleted)";

std::string exe_link() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

bool ends_gone(const std::string& link) {
  return link.size() > kGone.size() &&
         link.compare(link.size() - kGone.size(), kGone.size(), kGone) == 0;
}

}  // namespace

std::filesystem::path executable_path() {
  const std::string link = exe_link();
  return ends_gone(link) ? link.substr(0, link.size() - kGone.size()) : link;
}

bool executable_replaced() { return ends_gone(exe_link()); }

}  // namespace lumetra
