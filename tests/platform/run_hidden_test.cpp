// Tests of running another program hidden: argument vector, no shell, input closed.
#include "platform/run_hidden.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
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

// Waits up to limit for pid, a child of ours, to end; true when it did.
bool reaped_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(RunProcess, TheProgramEndsWithItsCallerKilled) {
  testing::TempFolder folder;
  const std::filesystem::path pid_file = folder.path() / "pid";
  // The program, orphaned, comes to this process, which can then tell when it ends.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t caller = fork();
  if (caller == 0) {
    (void)run_process({"sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 30"},
                      folder.path());
    _exit(0);
  }
  pid_t program = 0;
  for (int tries = 0; tries < 500 && program == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program = std::atoi(testing::read_whole_file(pid_file).c_str());
  }
  kill(caller, SIGKILL);
  waitpid(caller, nullptr, 0);
  const bool ended = program > 0 && reaped_within(program, std::chrono::seconds(5));
  if (program > 0 && !ended) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(ended);
}

// However it is named (path, PATH lookup) and whichever way it would be started, a program in a
// folder another user owns is not started, and the failure says why.
TEST(RunProcess, NeverStartsAProgramAnotherUserCouldHaveReplaced) {
  testing::TempFolder folder;
  testing::TempFolder marks;
  const std::filesystem::path marker = marks.path() / "ran";
  const std::filesystem::path program = folder.path() / "regsvr32";
  std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
  const std::string refusal = "Programa recusado: " + program.string() +
                              " pode ser alterado por outro usuário (a pasta " +
                              folder.path().string() + " pertence a nobody (uid 65534))";

  const Result<ProcessExit> by_path = run_process({program.string()});
  ASSERT_FALSE(by_path.ok());
  EXPECT_EQ(by_path.failure().message, refusal);
  const Result<ProcessExit> reading = run_process_reading({program.string()}, "/dev/null");
  ASSERT_FALSE(reading.ok());
  EXPECT_EQ(reading.failure().message, refusal);
  const Status detached = start_detached({program.string()});
  ASSERT_FALSE(detached.ok());
  EXPECT_EQ(detached.failure().message, refusal);
  {
    testing::ScopedEnv path("PATH", folder.path().c_str());
    EXPECT_FALSE(RunHidden({"regsvr32", "capicom.dll", "/s"}));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunHidden, TrueWhenStartedWhateverTheExitStatus) {
  EXPECT_TRUE(RunHidden({"false"}));
  EXPECT_FALSE(RunHidden({"/no/such/program"}));
}

}  // namespace
}  // namespace lumetra
