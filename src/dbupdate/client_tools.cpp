// client_tools.cpp: the tools' lookup, and the option file in a temporary folder, unlinked at
// once.
#include "dbupdate/client_tools.h"

#include <stdlib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace lumetra {
namespace {

// Quoted option values keep "#" and spaces; backslash escapes the rest.
std::string escaped(const std::string& value) {
  // Example: a"b\c becomes a\"b\\c, and a newline becomes the two characters \n, so the value
  // stays on one option line.
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::filesystem::path find_client_tool(const std::filesystem::path& program_folder,
                                       const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The program folder is checked only for a regular file; PATH entries must also be executable.
  if (fs::is_regular_file(program_folder / name, error)) return program_folder / name;
  const char* path = getenv("PATH");
  // With PATH unset, only the program folder is searched.
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const fs::path candidate = fs::path(folders.substr(0, end)) / name;
    // An empty PATH entry gives a bare name without a parent, which is skipped rather than read as
    // the current folder.
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no ':' after it, so the search ends once it has been tried.
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
  }
  return fs::path();
}

ClientPasswordFile::ClientPasswordFile(const std::string& password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-dump-XXXXXX").string();
  fd_ = mkstemp(pattern.data());  // mode 0600, and inherited by the programs started
  if (fd_ < 0) return;
  // Unlinked before the password is written, so the name is gone by the time any secret is in the
  // file.
  unlink(pattern.c_str());
  const std::string content = "[client]\npassword=\"" + escaped(password) + "\"\n";
  // A short write counts as a failure too: the descriptor is closed, and path() then reports
  // empty.
  if (write(fd_, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd_);
    fd_ = -1;
  }
}

ClientPasswordFile::~ClientPasswordFile() {
  if (fd_ >= 0) close(fd_);
}

std::filesystem::path ClientPasswordFile::path() const {
  // /dev/fd/N opens this same descriptor, so the path works only in this process and in children
  // that inherit it.
  return fd_ < 0 ? std::filesystem::path()
                 : std::filesystem::path("/dev/fd/" + std::to_string(fd_));
}

}  // namespace lumetra
