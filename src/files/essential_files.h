// essential_files.h: the support files the update server declares essential for the
// installation's edition, brought into the program folder before an update run, and the
// registration of the invoice features' COM components.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"

namespace lumetra {

// A listed file the program folder lacks or holds with another size.
struct NeededFile {
  std::string name;  // in the program folder
  std::string path;  // the name to download it by
  std::int64_t size = 0;
};

class EssentialFiles {
 public:
  // progress must outlive this object; program_folder is FPathSistema (trailing separator).
  // The check downloads through the global UpdateServer, which must exist.
  EssentialFiles(Progress& progress, std::filesystem::path program_folder);

  // Downloads every listed file that is missing from the program folder or differs from its
  // published size ("libeay32.dll" and "ssleay32.dll" never), then, when ARegisterComponents
  // (the NFe or the NFSe box is ticked), RegistrarCapicom. True when every needed file was
  // brought up to date; an empty list needs nothing. A failed download goes on with the next
  // file; a reply other than 200 ends the check at once, false. Raises the JSON reader's
  // error when an element has no "name", or no integer "file_size" for a file present.
  bool CheckEssentialFiles(bool ARegisterComponents);
  // The files CheckEssentialFiles would download, without downloading any. No value, with the
  // lines saying why, when the list cannot be had. Raises as CheckEssentialFiles does for an
  // element it cannot read.
  std::optional<std::vector<NeededFile>> NeededFiles();
  // Registers "capicom.dll" and "msxml5.dll" of the program folder, where present, with
  // regsvr32 (through RunHidden), in place. Always true.
  bool RegistrarCapicom();

 private:
  void register_component(const char* name);

  Progress& progress_;
  std::filesystem::path program_folder_;
};

// True when the operating system is 64-bit: the edition code "64" rather than "32".
bool IsWindows64Bit();

}  // namespace lumetra
