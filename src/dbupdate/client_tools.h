// client_tools.h: what running the MariaDB client tools (the dump tool, the command-line
// client) takes: finding them, and ClientPasswordFile, an option file that hands them a
// password without putting it on their command line or in any folder.
#pragma once

#include <filesystem>
#include <string>

namespace lumetra {

// The tool `name` in the program folder, else the first one on PATH; empty when there is none.
std::filesystem::path find_client_tool(const std::filesystem::path& program_folder,
                                       const std::string& name);

// Readable by its owner alone, unlinked before the password goes in and passed on by its
// descriptor, which the tool inherits. A program killed meanwhile leaves no password behind.
class ClientPasswordFile {
 public:
  explicit ClientPasswordFile(const std::string& password);
  ~ClientPasswordFile();
  ClientPasswordFile(const ClientPasswordFile&) = delete;
  ClientPasswordFile& operator=(const ClientPasswordFile&) = delete;

  // The name the tool opens it by ("--defaults-file=" + path, first of its options); empty
  // when it could not be made.
  std::filesystem::path path() const;

 private:
  int fd_ = -1;
};

}  // namespace lumetra
