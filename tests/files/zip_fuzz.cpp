// zip_fuzz.cpp: libFuzzer target for TZipRead. Any input is indexed from a buffer, and every
// entry is unzipped into memory and into a folder; nothing may crash, throw, read past the
// input or write anywhere but inside that folder and the folder an existing link leads to.
// The target folder holds two links an operator may have left: one to a folder elsewhere,
// which is followed, and one at a file's name, whose file must never be written through.
// Built and run by scripts/fuzz.sh.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/zip_read.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Extraction goes to <root>/target, whose "linked" leads to <root>/linked and whose
// "link.txt" to <root>/outside/kept.txt. Anything else appearing below <root> escaped.
struct Workspace {
  lumetra::testing::TempFolder root;
  fs::path target = root.path() / "target";
  fs::path linked = root.path() / "linked";
  fs::path kept = root.path() / "outside" / "kept.txt";
  Workspace() {
    fs::create_directories(linked);
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "kept";
    reset();
  }
  void reset() const {
    for (const fs::path& folder : {target, linked}) fs::remove_all(folder);
    fs::create_directories(target);
    fs::create_directories(linked);
    fs::create_directory_symlink("../linked", target / "linked");
    fs::create_symlink("../outside/kept.txt", target / "link.txt");
  }
};

void check_nothing_escaped(const Workspace& workspace) {
  for (const auto& item : fs::directory_iterator(workspace.root.path()))
    if (item.path() != workspace.target && item.path() != workspace.linked &&
        item.path() != workspace.kept.parent_path())
      std::abort();
  for (const auto& item : fs::directory_iterator(workspace.kept.parent_path()))
    if (item.path() != workspace.kept) std::abort();
  std::ifstream kept(workspace.kept);
  if (std::string(std::istreambuf_iterator<char>(kept), {}) != "kept") std::abort();
  // No link is ever made: the two the workspace holds may only have been replaced.
  for (const fs::path& folder : {workspace.target, workspace.linked})
    for (const auto& item : fs::recursive_directory_iterator(folder))
      if (item.is_symlink() && item.path() != workspace.target / "linked" &&
          item.path() != workspace.target / "link.txt")
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  if (size > UINT32_MAX) return 0;
  lumetra::testing::RecordingReporter reporter;
  reporter.is_interactive = false;
  {
    lumetra::TZipRead zip(&reporter, data, static_cast<std::uint32_t>(size));
    const int count = zip.Count();
    // Both ways of writing, chosen by the input so that a finding replays alike.
    const bool flush = size % 2 == 0;
    for (int i = 0; i < count && i < 64; ++i) {
      const std::string content = zip.UnZip(i);
      if (!content.empty() && content.size() != zip.Entry()[i].full_size) std::abort();
      zip.UnZipFile(i, workspace.target, flush);
      zip.CheckFile(i, workspace.target);
      zip.NameToIndex(zip.Entry()[i].Name);
    }
    static_cast<void>(zip.FinishWrites());
    zip.GetInitialExeContent();
  }
  check_nothing_escaped(workspace);
  workspace.reset();
  return 0;
}
