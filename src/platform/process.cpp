// process.cpp: run_process over posix_spawn, so a program that cannot be started is reported
// by the spawn itself instead of by a child that never ran.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// Reads the pipes to their ends, keeping only the start of each; the rest is read and dropped
// so that the program never blocks on a full pipe. Calls while_running about once a second;
// when it says no, the program is killed (its pipes then end).
void read_all(pid_t pid, const std::vector<int>& fds, std::vector<std::string*> kept,
              const std::function<bool()>& while_running) {
  std::vector<pollfd> open_fds;
  for (const int fd : fds) open_fds.push_back({fd, POLLIN, 0});
  auto next_call = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool killed = false;
  char buffer[4096];
  for (;;) {
    bool any = false;
    for (const pollfd& p : open_fds) any = any || p.fd >= 0;
    if (!any) return;
    const int ready = poll(open_fds.data(), open_fds.size(), 250);
    if (ready < 0 && errno != EINTR) return;
    for (std::size_t i = 0; ready > 0 && i < open_fds.size(); ++i) {
      if (open_fds[i].fd < 0 || open_fds[i].revents == 0) continue;
      const ssize_t got = read(open_fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open_fds[i].fd = -1;  // ignored by poll from now on
        continue;
      }
      std::string& text = *kept[i];
      const std::size_t room = kKeptErrorOutput - std::min(kKeptErrorOutput, text.size());
      text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    if (while_running && !killed && std::chrono::steady_clock::now() >= next_call) {
      next_call += std::chrono::seconds(1);
      if (!while_running()) {
        kill(-pid, SIGKILL);  // its group: a shell's children hold the pipes too
        killed = true;
      }
    }
  }
}

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

Result<ProcessExit> run_process(const std::vector<std::string>& argv,
                                const std::filesystem::path& working_folder) {
  ProcessOptions options;
  options.working_folder = working_folder;
  return run_process(argv, options);
}

Result<ProcessExit> run_process(const std::vector<std::string>& argv,
                                const ProcessOptions& options) {
  if (argv.empty()) return Failure{EINVAL, "run_process: no program given"};
  int error_pipe[2];
  int output_pipe[2] = {-1, -1};
  if (pipe2(error_pipe, O_CLOEXEC) != 0)
    return Failure{errno, std::string("pipe: ") + std::strerror(errno)};
  if (options.keep_output && pipe2(output_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(error_pipe[0]);
    close(error_pipe[1]);
    return Failure{error, std::string("pipe: ") + std::strerror(error)};
  }
  SpawnActions actions;
  if (options.input_fd < 0)
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(actions.get(), options.input_fd, 0);
  if (options.keep_output)
    posix_spawn_file_actions_adddup2(actions.get(), output_pipe[1], 1);
  else
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), error_pipe[1], 2);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_folder.c_str());

  // A group of its own: ended as a whole when while_running says so, and the terminal's Ctrl-C
  // reaches only us, who decide what it ends.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args = argument_vector(argv);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], actions.get(), &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  close(error_pipe[1]);
  if (options.keep_output) close(output_pipe[1]);
  if (spawned != 0) {
    close(error_pipe[0]);
    if (options.keep_output) close(output_pipe[0]);
    return Failure{spawned, argv[0] + ": " + std::strerror(spawned)};
  }
  ProcessExit result;
  std::vector<int> fds = {error_pipe[0]};
  std::vector<std::string*> kept = {&result.error_output};
  if (options.keep_output) {
    fds.push_back(output_pipe[0]);
    kept.push_back(&result.output);
  }
  read_all(pid, fds, kept, options.while_running);
  for (const int fd : fds) close(fd);
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Without its status (SIGCHLD ignored, say) the program's end says nothing about success.
  if (waited < 0) return Failure{errno, argv[0] + ": waitpid: " + std::strerror(errno)};
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result<ProcessExit> run_process_reading(const std::vector<std::string>& argv,
                                        const std::filesystem::path& input,
                                        const std::filesystem::path& working_folder) {
  const int input_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) return Failure{errno, input.string() + ": " + std::strerror(errno)};
  ProcessOptions options;
  options.working_folder = working_folder;
  options.input_fd = input_fd;
  Result<ProcessExit> run = run_process(argv, options);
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
