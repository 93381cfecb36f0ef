// Tests of running another program hidden: argument vector, no shell, input closed.
#include "platform/run_hidden.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/process.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

TEST(RunProcess, PassesArgumentsWithoutAShellAndClosesInput) {
  testing::TempFolder folder;
  // Each argument arrives whole; "$HOME" and ";" mean nothing without a shell; reading standard
  // input ends at once instead of waiting.
  const Result<ProcessExit> run = run_process(
      {"sh", "-c", "printf '%s|' \"$@\" > out.txt; cat; exit 3", "sh", "a b", "$HOME", "; rm x"},
      folder.path());
  ASSERT_TRUE(run.ok()) << run.failure().message;
  EXPECT_EQ(run.value().exit_status, 3);
  EXPECT_EQ(testing::read_whole_file(folder.path() / "out.txt"), "a b|$HOME|; rm x|");
}

TEST(RunProcess, KeepsTheStandardErrorAndReportsAProgramThatCannotStart) {
  const Result<ProcessExit> run = run_process({"sh", "-c", "echo trouble >&2; exit 1"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().error_output, "trouble\n");

  const Result<ProcessExit> missing = run_process({"/no/such/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.failure().message.find("/no/such/program"), std::string::npos);
}

TEST(RunProcess, AnExitStatusThatCannotBeLearnedIsAFailure) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;  // the system then reaps children itself
  sigaction(SIGCHLD, &ignore, &previous);
  const Result<ProcessExit> run = run_process({"false"});
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_FALSE(run.ok());
}

TEST(RunHidden, TrueWhenStartedWhateverTheExitStatus) {
  EXPECT_TRUE(RunHidden({"false"}));
  EXPECT_FALSE(RunHidden({"/no/such/program"}));
}

}  // namespace
}  // namespace lumetra
