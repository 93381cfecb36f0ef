// Tests of whole-file replacement when a writer dies before its rename (a killed program, a
// power cut): what it leaves goes with the next write of the same file, and a writer still at
// work is left alone.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <span>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(target_) << "old";
    std::ofstream(source_) << "from the other writer";
  }
  // Every name in the folder but the copy's source.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (entry.path() != source_) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string content() const { return testing::read_whole_file(target_); }

  // Copies source_ over target_ in a child process; `inside` runs there once the temporary file
  // holds the first block.
  pid_t copy_elsewhere(const std::function<void()>& inside) const {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const Status copied = copy_file_flushed(source_, target_, FileAccess::kShared,
                                            [&](std::span<char>) { inside(); });
    _exit(copied.ok() ? 0 : 1);
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  testing::TempFolder folder_;
  fs::path target_ = folder_.path() / "Quelmar.ini";
  fs::path source_ = folder_.path() / "source.txt";
};

TEST_F(AtomicFileTest, WhatAWriterKilledBeforeItsRenameLeftGoesWithTheNextWrite) {
  EXPECT_EQ(wait_for(copy_elsewhere([] { raise(SIGKILL); })), -SIGKILL);
  const std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".Quelmar.ini.lumetra-", 0), 0u) << left[0];
  EXPECT_EQ(content(), "old");

  ASSERT_TRUE(replace_file(target_, "new").ok());
  EXPECT_EQ(names(), std::vector<std::string>{"Quelmar.ini"});
  EXPECT_EQ(content(), "new");
}

TEST_F(AtomicFileTest, TheTemporaryFileOfAWriterAtWorkIsLeftAlone) {
  int started[2];
  int go_on[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(go_on), 0);
  const pid_t writer = copy_elsewhere([&] {
    char byte = 0;
    (void)!write(started[1], &byte, 1);
    (void)!read(go_on[0], &byte, 1);
  });
  char byte = 0;
  ASSERT_EQ(read(started[0], &byte, 1), 1);

  ASSERT_TRUE(replace_file(target_, "meanwhile").ok());
  EXPECT_EQ(content(), "meanwhile");
  EXPECT_EQ(names().size(), 2u);  // the other writer's file is still there

  ASSERT_EQ(write(go_on[1], &byte, 1), 1);
  EXPECT_EQ(wait_for(writer), 0);
  EXPECT_EQ(content(), "from the other writer");
  EXPECT_EQ(names(), std::vector<std::string>{"Quelmar.ini"});
  for (const int fd : {started[0], started[1], go_on[0], go_on[1]}) close(fd);
}

}  // namespace
}  // namespace lumetra
