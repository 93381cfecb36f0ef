// Tests of TZipRead and the whole-archive extraction over archives written by real tools:
// Info-ZIP zip, bsdtar (with trailing data descriptors) and Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "files/page_cache.h"
#include "files/zip_extract.h"
#include "files/zip_read.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::read_whole_file;
using testing::run_program;
using testing::TempFolder;

// The tree every tool packs: text, a file spanning several inflate pieces, an empty file,
// an executable and a nested folder.
std::map<std::string, std::string> source_files() {
  std::string large;
  for (int i = 0; i < 60'000; ++i) large += "line " + std::to_string(i * 7919 % 100'003) + "\n";
  return {{"docs/readme.txt", "read me\n"},
          {"docs/deep/er/notes.txt", std::string(3000, 'n')},
          {"lib/large.txt", large},
          {"empty.txt", ""},
          {"bin/tool", "#!/bin/sh\necho tool\n"}};
}

// expect_tree compares the extracted modification time to this value exactly, so an odd second
// would come back off by one after the two-second rounding of the archive's time field.
constexpr std::time_t kSourceTime = 1'700'000'000;  // even, as MS-DOS times are

void write_source(const std::filesystem::path& root) {
  for (const auto& [name, content] : source_files()) {
    const std::filesystem::path path = root / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // Both access and modification times are set with zero nanoseconds, so the seconds a tool
    // stores are exactly kSourceTime.
    const timespec times[2] = {{kSourceTime, 0}, {kSourceTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // Only this entry gets the owner execute bit, and expect_tree requires that bit on exactly this
  // file after extraction.
  std::filesystem::permissions(root / "bin/tool", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
}

// The script adds only files, never folder entries, in sorted order; .txt files under the "deep"
// folder are stored and the rest deflated, so one archive mixes both methods.
const char* kPythonZip = R"(
import os, sys, zipfile
class Stream:  # no seek: zipfile then writes trailing data descriptors
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
source, target, streaming = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
with open(target, "wb") as raw:
    with zipfile.ZipFile(Stream(raw) if streaming else raw, "w") as z:
        for folder, _, files in sorted(os.walk(source)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                method = zipfile.ZIP_STORED if name.endswith(".txt") and "deep" in folder else zipfile.ZIP_DEFLATED
                z.write(path, os.path.relpath(path, source), compress_type=method)
)";

struct Tool {
  const char* name;
  std::vector<std::string> argv;  // run in the source folder; "@" stands for the archive
};

// zip archives "." relative to the working folder that make_archive sets, while bsdtar changes
// into the source itself through -C and picks the zip format from the archive's suffix.
std::vector<Tool> tools(const std::filesystem::path& source) {
  return {
      {"zip", {"/usr/bin/zip", "-r", "-q", "@", "."}},
      {"bsdtar", {"/usr/bin/bsdtar", "-a", "-cf", "@", "-C", source.string(), "."}},
      {"python zipfile", {"python3", "-c", kPythonZip, source.string(), "@", "0"}},
      {"python zipfile streaming", {"python3", "-c", kPythonZip, source.string(), "@", "1"}},
  };
}

std::filesystem::path make_archive(const Tool& tool, const std::filesystem::path& source,
                                   const std::filesystem::path& work) {
  const std::filesystem::path archive = work / "package.zip";
  std::vector<std::string> argv = tool.argv;
  for (std::string& a : argv)
    if (a == "@") a = archive.string();
  // The comma operator runs both steps: python3 is started through /usr/bin/env, which becomes
  // argv[0] and takes python3 as its first argument.
  if (argv[0] == "python3") argv[0] = "/usr/bin/env", argv.insert(argv.begin() + 1, "python3");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The process-wide working folder is switched only around the run and restored right after, so
  // the relative paths in zip's arguments resolve inside the source.
  std::filesystem::current_path(source);
  const testing::ProgramRun run = run_program(argv, work);
  std::filesystem::current_path(previous);
  // A failed run only records a failure; the path is still returned, and the caller's ASSERT on
  // opening the archive stops the test.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return archive;
}

void expect_tree(const std::filesystem::path& root) {
  for (const auto& [name, content] : source_files()) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = root / name;
    EXPECT_EQ(read_whole_file(path), content);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, kSourceTime);
    // Only bin/tool may carry the owner execute bit; every other entry must come out without it.
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, name == "bin/tool");
  }
}

TEST(ZipTools, ArchivesOfCommonToolsExtractWhole) {
  TempFolder work;
  const std::filesystem::path source = work.path() / "source";
  write_source(source);
  for (const Tool& tool : tools(source)) {
    SCOPED_TRACE(tool.name);
    // The previous tool's archive is deleted first, because Info-ZIP zip would update an existing
    // archive rather than write a fresh one.
    std::filesystem::remove(work.path() / "package.zip");
    const std::filesystem::path archive = make_archive(tool, source, work.path());
    const std::filesystem::path target = work.path() / (std::string("out-") + tool.name);
    std::filesystem::create_directories(target);
    testing::RecordingReporter reporter;
    TZipRead zip(&reporter, archive);
    ASSERT_TRUE(zip.ok()) << zip.last_error();
    // The count equals the number of source files only when the archive holds no folder entries.
    EXPECT_EQ(zip.Count(), static_cast<int>(source_files().size()));
    for (int i = 0; i < zip.Count(); ++i)
      EXPECT_TRUE(zip.UnZipFile(i, target, true)) << zip.last_error();
    // FinishWrites runs after every entry is unzipped and before the tree is read, and its status
    // must be ok.
    ASSERT_TRUE(zip.FinishWrites().ok()) << zip.last_error();
    expect_tree(target);
    for (int i = 0; i < zip.Count(); ++i) EXPECT_TRUE(zip.CheckFile(i, target));
    // A clean run must not raise any dialog through the reporter.
    EXPECT_TRUE(reporter.dialogs.empty());
  }
}

TEST(ExtractWholeArchive, WritesEveryEntryAndReplacesExistingFiles) {
  TempFolder work;
  const std::filesystem::path source = work.path() / "source";
  write_source(source);
  // Element 0 of tools() is the Info-ZIP zip entry.
  const std::filesystem::path archive = make_archive(tools(source)[0], source, work.path());
  const std::filesystem::path target = work.path() / "lumetra-update";
  ASSERT_TRUE(extract_whole_archive(archive, target).ok());
  expect_tree(target);

  // Same size and time, other content: the whole extraction still overwrites it.
  std::ofstream(target / "docs/readme.txt", std::ios::binary) << "READ ME\n";
  const timespec times[2] = {{kSourceTime, 0}, {kSourceTime, 0}};
  // Restoring the original time leaves the altered file with the same size and time as the
  // archived one, so only its content differs.
  utimensat(AT_FDCWD, (target / "docs/readme.txt").c_str(), times, 0);
  ASSERT_TRUE(extract_whole_archive(archive, target).ok());
  EXPECT_EQ(read_whole_file(target / "docs/readme.txt"), "read me\n");
}

// The new program must be on the disk before the swap makes it the only copy.
TEST(ExtractWholeArchive, EverythingIsOnTheDiskWhenItReturns) {
  TempFolder work;
  const std::filesystem::path source = work.path() / "source";
  write_source(source);
  const std::filesystem::path archive = make_archive(tools(source)[0], source, work.path());
  // The check itself sees a file just written as not yet on the disk.
  std::ofstream(work.path() / "just-written.txt") << "not yet on the disk";
  const std::optional<bool> control =
      testing::has_unwritten_pages(work.path() / "just-written.txt");
  // An empty result means the page flags could not be read, which stops the test instead of
  // passing it vacuously.
  ASSERT_TRUE(control.has_value()) << "reading the kernel's page flags needs root";
  ASSERT_TRUE(*control);

  const std::filesystem::path target = work.path() / "lumetra-update";
  ASSERT_TRUE(extract_whole_archive(archive, target).ok());
  for (const auto& [name, content] : source_files()) {
    SCOPED_TRACE(name);
    // Comparing the optional to false also fails when the flags could not be read for an extracted
    // file.
    EXPECT_EQ(testing::has_unwritten_pages(target / name), false);
  }
}

TEST(ExtractWholeArchive, FailuresNameTheArchiveOrTheEntry) {
  TempFolder work;
  const std::filesystem::path not_zip = work.path() / "lumetra.zip";
  // An HTML page saved under a .zip name must be refused, and the failure message must contain the
  // archive's full path.
  std::ofstream(not_zip, std::ios::binary) << "<html>Not Found</html>";
  const Status refused = extract_whole_archive(not_zip, work.path() / "out");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.failure().message.find(not_zip.string()), std::string::npos);

  const std::filesystem::path hostile = work.path() / "hostile.zip";
  const std::string script =
      "import zipfile, sys\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('good.txt', 'good')\n"
      "    z.writestr('../escaped.txt', 'evil')\n";
  ASSERT_EQ(run_program({"/usr/bin/env", "python3", "-c", script, hostile.string()}, work.path())
                .exit_status,
            0);
  const Status escaped = extract_whole_archive(hostile, work.path() / "out");
  ASSERT_FALSE(escaped.ok());
  // The rejected entry is named with a backslash separator in the message.
  EXPECT_NE(escaped.failure().message.find("..\\escaped.txt"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work.path() / "escaped.txt"));
  // The entry written before the escaping one stays on disk; the failure does not undo earlier
  // entries.
  EXPECT_EQ(read_whole_file(work.path() / "out/good.txt"), "good");
}

}  // namespace
}  // namespace lumetra
