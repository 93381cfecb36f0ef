// process.cpp: run_process over posix_spawn, so a program that cannot be started is reported
// by the spawn itself instead of by a child that never ran.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumetra {
namespace {

constexpr std::size_t kKeptErrorOutput = 64 * 1024;

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads the pipe to its end, keeping only the start; the rest is read and dropped so that the
// program never blocks on a full pipe.
std::string read_all(int fd) {
  std::string kept;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kKeptErrorOutput - std::min(kKeptErrorOutput, kept.size());
    kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  return kept;
}

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// run_process with input_fd as the program's standard input, /dev/null when it is negative.
Result<ProcessExit> run_with_input(const std::vector<std::string>& argv, int input_fd,
                                   const std::filesystem::path& working_folder) {
  if (argv.empty()) return Failure{EINVAL, "run_process: no program given"};
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0)
    return Failure{errno, std::string("pipe: ") + std::strerror(errno)};
  SpawnActions actions;
  if (input_fd < 0)
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(actions.get(), input_fd, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), error_pipe[1], 2);
  if (!working_folder.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), working_folder.c_str());

  std::vector<char*> args = argument_vector(argv);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  close(error_pipe[1]);
  if (spawned != 0) {
    close(error_pipe[0]);
    return Failure{spawned, argv[0] + ": " + std::strerror(spawned)};
  }
  ProcessExit result;
  result.error_output = read_all(error_pipe[0]);
  close(error_pipe[0]);
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Without its status (SIGCHLD ignored, say) the program's end says nothing about success.
  if (waited < 0) return Failure{errno, argv[0] + ": waitpid: " + std::strerror(errno)};
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

Result<ProcessExit> run_process(const std::vector<std::string>& argv,
                                const std::filesystem::path& working_folder) {
  return run_with_input(argv, -1, working_folder);
}

Result<ProcessExit> run_process_reading(const std::vector<std::string>& argv,
                                        const std::filesystem::path& input,
                                        const std::filesystem::path& working_folder) {
  const int input_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) return Failure{errno, input.string() + ": " + std::strerror(errno)};
  Result<ProcessExit> run = run_with_input(argv, input_fd, working_folder);
  close(input_fd);
  return run;
}

Status start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Failure{EINVAL, "start_detached: no program given"};
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  // Nothing of ours (connections, the log file) stays open in a process that outlives us.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the end of our process group or terminal does not end it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args = argument_vector(argv);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], actions.get(), &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return Failure{spawned, argv[0] + ": " + std::strerror(spawned)};
  return {};
}

}  // namespace lumetra
