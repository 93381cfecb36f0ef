// process.h: runs another program hidden, and waits for it or leaves it running on its own:
// an argument vector (never a shell), standard input closed, nothing shown. Stands in for
// starting a process with a hidden window.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumetra {

struct ProcessExit {
  int exit_status = -1;      // the program's exit status; -1 when a signal ended it
  std::string error_output;  // the start of what it wrote to standard error
  std::string output;        // the start of its standard output, when kept
};

struct ProcessOptions {
  std::filesystem::path working_folder;  // empty: the caller's
  bool keep_output = false;              // standard output into ProcessExit::output
  // Called about once a second while the program runs; false ends it (SIGKILL), and its exit
  // then reads as ended by a signal.
  std::function<bool()> while_running;
  int input_fd = -1;  // the program's standard input; negative: it reads nothing
};

// Starts argv[0] (looked up on PATH when it holds no "/") with the caller's environment, in
// working_folder when one is given, in a process group of its own, standard input reading
// nothing and standard output discarded, and waits for it (without a time limit unless
// while_running sets one). The program is killed when the caller dies, however it dies, so
// nothing it started goes on working after it. A failure means it could not be started,
// or its exit status could not be learned, or that the program file could be changed by another
// user (check_trusted_program's failure).
Result<ProcessExit> run_process(const std::vector<std::string>& argv,
                                const std::filesystem::path& working_folder = {});
Result<ProcessExit> run_process(const std::vector<std::string>& argv,
                                const ProcessOptions& options);

// run_process with the file input as the program's standard input (options.input_fd is
// replaced).
Result<ProcessExit> run_process_reading(const std::vector<std::string>& argv,
                                        const std::filesystem::path& input,
                                        ProcessOptions options = {});

// Starts argv[0] like run_process, but in a session of its own with standard output and
// standard error discarded too, and does not wait: it goes on after the caller has ended
// (unlike run_process's program).
// Never reaped by the caller, it stays in the process table until the caller ends. A failure
// means it could not be started, or that the program file could be changed by another user.
Status start_detached(const std::vector<std::string>& argv);

}  // namespace lumetra
