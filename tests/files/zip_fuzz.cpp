// zip_fuzz.cpp: libFuzzer target for TZipRead. Any input is indexed from a buffer, and every
// entry is unzipped into memory and into a folder; nothing may crash, read past the input
// or write anywhere but inside that folder. Built and run by scripts/fuzz.sh.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "files/zip_read.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"

namespace {

// Extraction goes to <root>/target; anything else appearing below <root> escaped it.
struct Workspace {
  lumetra::testing::TempFolder root;
  std::filesystem::path target = root.path() / "target";
  Workspace() { std::filesystem::create_directories(target); }
};

void check_nothing_escaped(const Workspace& workspace) {
  for (const auto& item : std::filesystem::directory_iterator(workspace.root.path()))
    if (item.path() != workspace.target) std::abort();
}

void empty_folder(const std::filesystem::path& folder) {
  for (const auto& item : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(item.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  if (size > UINT32_MAX) return 0;
  lumetra::testing::RecordingReporter reporter;
  reporter.is_interactive = false;
  lumetra::TZipRead zip(&reporter, data, static_cast<std::uint32_t>(size));
  const int count = zip.Count();
  for (int i = 0; i < count && i < 64; ++i) {
    const std::string content = zip.UnZip(i);
    if (!content.empty() && content.size() != zip.Entry()[i].full_size) std::abort();
    zip.UnZipFile(i, workspace.target, false);
    zip.CheckFile(i, workspace.target);
    zip.NameToIndex(zip.Entry()[i].Name);
  }
  zip.GetInitialExeContent();
  check_nothing_escaped(workspace);
  empty_folder(workspace.target);
  return 0;
}
