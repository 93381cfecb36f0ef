// Tests of PendingFile: new files that appear only whole, and the recognition of temporary
// files that a killed process left behind.
#include "platform/pending_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.insert(item.path().filename().string());
  return names;
}

std::string content_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Status write_text(PendingFile& file, std::string_view text) {
  // Passes the text's bytes unchanged, so "conteúdo" is written in UTF-8.
  return file.write({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

TEST(PendingFile, NewFileHasNoNameAtAllUntilItIsPutInPlace) {
  testing::TempFolder folder;
  const std::filesystem::path target = folder.path() / "novo.dll";
  Result<PendingFile> created =
      PendingFile::create(target, false, PendingFile::Placement::kAlwaysTemporary);
  ASSERT_TRUE(created.ok()) << created.failure().message;
  ASSERT_TRUE(write_text(created.value(), "conteúdo").ok());
  ASSERT_TRUE(created.value().close_file().ok());
  // The set is empty, and directory_iterator lists dot files too. So until commit the written file
  // has no entry in the folder at all, not even a hidden one.
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{});

  // Only commit gives the file its name.
  ASSERT_TRUE(created.value().commit().ok());
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"novo.dll"});
  EXPECT_EQ(content_of(target), "conteúdo");
}

TEST(PendingFile, NewFileReplacesOneThatAppearedUnderItsNameMeanwhile) {
  testing::TempFolder folder;
  const std::filesystem::path target = folder.path() / "novo.dll";
  Result<PendingFile> first =
      PendingFile::create(target, false, PendingFile::Placement::kAlwaysTemporary);
  Result<PendingFile> second =
      PendingFile::create(target, false, PendingFile::Placement::kAlwaysTemporary);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(write_text(first.value(), "primeiro").ok());
  ASSERT_TRUE(write_text(second.value(), "segundo").ok());
  ASSERT_TRUE(first.value().close_file().ok() && second.value().close_file().ok());

  // Both files were written before either commit. The later commit replaces the earlier file, so
  // "segundo" is the content and only one name remains.
  ASSERT_TRUE(first.value().commit().ok());
  ASSERT_TRUE(second.value().commit().ok());
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"novo.dll"});
  EXPECT_EQ(content_of(target), "segundo");
}

TEST(PendingFile, NewFileDroppedBeforeItsCommitLeavesNothing) {
  testing::TempFolder folder;
  {
    Result<PendingFile> created = PendingFile::create(folder.path() / "novo.dll", false,
                                                      PendingFile::Placement::kAlwaysTemporary);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(write_text(created.value(), "metade").ok());
  }
  // The PendingFile was destroyed at the closing brace with neither close_file nor commit called.
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{});
}

TEST(IsAbandonedTemporary, OnlyOurPatternWithAnEndedProcess) {
  // dead is the pid of a process that has ended; alive is this test's own pid, which is still
  // running.
  const std::string dead = std::to_string(testing::ended_process());
  const std::string alive = std::to_string(getpid());
  // The accepted form is a dot, the target's name, the pid, a counter and "part", separated by
  // dots. Only the pid of an ended process makes such a name abandoned.
  const struct {
    std::string name;
    bool abandoned;
  } cases[] = {
      {".Quelmar.exe." + dead + ".17.part", true},
      {".a." + dead + ".1.part", true},
      {".Relatórios.pdf." + dead + ".3.part", true},
      {".Quelmar.exe." + alive + ".17.part", false},  // a run still going
      {"Quelmar.exe." + dead + ".17.part", false},    // not hidden
      {"." + dead + ".17.part", false},               // no name
      {".Quelmar.exe." + dead + ".part", false},      // no counter
      {".Quelmar.exe." + dead + ".17.partial", false},
      {".Quelmar.exe." + dead + ".x17.part", false},
      {".Quelmar.exe.0" + dead + ".17.part", false},  // not a number we write
      {".Quelmar.exe." + dead + ".17.part.bak", false},
      {".notes.part", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pid with a leading zero is refused, so the pid text must match what to_string writes.
    EXPECT_EQ(is_abandoned_temporary(c.name), c.abandoned);
  }
}

}  // namespace
}  // namespace lumetra
