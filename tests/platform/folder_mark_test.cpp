// Tests of FolderMark: marks that many holders share, that a FolderLock never waits for, and
// that others can see while they last.
#include "platform/folder_mark.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/folder_lock.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

bool marked(const std::filesystem::path& folder) {
  const Result<bool> held = FolderMark::held(folder);
  EXPECT_TRUE(held.ok()) << held.failure().message;
  return held.ok() && held.value();
}

TEST(FolderMark, ManyHoldersShareItAndTheLockIsTakenOverIt) {
  testing::TempFolder folder;
  EXPECT_FALSE(marked(folder.path()));
  {
    Result<FolderMark> first = FolderMark::place(folder.path());
    ASSERT_TRUE(first.ok()) << first.failure().message;
    Result<FolderMark> second = FolderMark::place(folder.path());
    ASSERT_TRUE(second.ok()) << second.failure().message;
    EXPECT_TRUE(marked(folder.path()));

    Result<FolderLock> lock = FolderLock::acquire(folder.path());
    ASSERT_TRUE(lock.ok()) << lock.failure().message;
    // And a mark placed while the folder is locked.
    EXPECT_TRUE(FolderMark::place(folder.path()).ok());
    EXPECT_TRUE(marked(folder.path())) << "the lock does not hide the marks";
  }
  EXPECT_FALSE(marked(folder.path()));
}

TEST(FolderMark, EndsWithTheProcessThatHeldIt) {
  testing::TempFolder folder;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::optional<FolderMark> mark;
    if (Result<FolderMark> placed = FolderMark::place(folder.path()); placed.ok())
      mark.emplace(std::move(placed).value());
    (void)write(ready[1], "x", 1);
    pause();  // until killed: the mark is never let go by the program itself
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(marked(folder.path()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(marked(folder.path()));
}

TEST(FolderMark, AFolderThatIsNotThereIsAFailureNamingIt) {
  testing::TempFolder folder;
  const Result<bool> held = FolderMark::held(folder.path() / "nada");
  ASSERT_FALSE(held.ok());
  EXPECT_NE(held.failure().message.find("nada"), std::string::npos) << held.failure().message;
}

}  // namespace
}  // namespace lumetra
