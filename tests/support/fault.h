// fault.h: runs a piece of code in a child process whose file size limit is so small that any
// file it writes past that size fails with EFBIG, the way a full disk interrupts a write.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace lumetra::testing {

// The child's exit status: 0 when body returned true, 1 when false, 2 when it threw, -1 when
// it did not exit normally.
inline int run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    setrlimit(RLIMIT_FSIZE, &small);
    int status = 2;
    try {
      status = body() ? 0 : 1;
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumetra::testing
