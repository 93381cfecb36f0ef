// background_program.h: a program started with an argument vector (no shell) that runs while
// the test goes on, its output captured in files; killed when the test ends without it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace lumetra::testing {

class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, std::filesystem::path capture_folder)
      : capture_(std::move(capture_folder)) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = (capture_ / "stdout.txt").string();
    const std::string err = (capture_ / "stderr.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~BackgroundProgram() {
    if (!status_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool running() { return !exit_status(std::chrono::milliseconds(0)); }
  // The exit status once the program ended within limit (-1 when it did not exit normally).
  std::optional<int> exit_status(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  void signal(int number) const { kill(pid_, number); }
  pid_t pid() const { return pid_; }
  std::string err() const { return read_whole_file(capture_ / "stderr.txt"); }

 private:
  std::filesystem::path capture_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace lumetra::testing
