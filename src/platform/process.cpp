// process.cpp: run_process over fork and exec, so that the program is bound to end with us
// (a parent-death signal, which posix_spawn cannot ask for); a program that cannot be started
// is reported by the child through a pipe closed on exec. start_detached, whose program must
// outlive us, goes through posix_spawn. Neither starts a program that a less trusted user could
// have replaced: it would run with our rights.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/error_text.h"
#include "platform/trusted_program.h"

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

// The file that exec runs for name: name itself when it holds a "/", else the first executable
// regular file of that name in PATH's folders (an empty one is the working folder), as
// posix_spawnp looks. Found before the fork: the child may only make calls that are safe there.
std::string program_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  for (;;) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    const std::string candidate = (folder.empty() ? "." : std::string(folder)) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) return "";
    folders.remove_prefix(end + 1);
  }
}

[[noreturn]] void report_start_failure(int report_fd) {
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

// What the child does between fork and exec; only async-signal-safe calls, as other threads
// of ours may have held locks at the fork. Writes errno to report_fd when it cannot go on.
[[noreturn]] void start_child(const char* file, char* const* args, pid_t parent,
                              const ProcessOptions& options, int output_fd, int error_fd,
                              int report_fd) {
  // A group of its own: ended as a whole when while_running says so, and the terminal's Ctrl-C
  // reaches only us, who decide what it ends.
  if (setpgid(0, 0) != 0) report_start_failure(report_fd);
  // Killed with us, however we end (SIGKILL included, which no handler of ours could pass
  // on): a dump loader left running would go on writing while the next run starts over. The
  // signal follows the thread that forked, which waits for the program to its end. A parent
  // gone before the request took effect is seen in getppid.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_start_failure(report_fd);
  if (getppid() != parent) _exit(127);
  const int input = options.input_fd < 0 ? open("/dev/null", O_RDONLY) : options.input_fd;
  const int output = output_fd < 0 ? open("/dev/null", O_WRONLY) : output_fd;
  if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(error_fd, 2) < 0)
    report_start_failure(report_fd);
  if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0)
    report_start_failure(report_fd);
  execve(file, args, environ);
  report_start_failure(report_fd);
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
  if (argv.empty()) return Failure{EINVAL, "nenhum programa para iniciar"};
  int error_pipe[2];
  int output_pipe[2] = {-1, -1};
  if (pipe2(error_pipe, O_CLOEXEC) != 0)
    return Failure{errno, "não foi possível criar um canal para o programa: " + error_cause(errno)};
  if (options.keep_output && pipe2(output_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(error_pipe[0]);
    close(error_pipe[1]);
    return Failure{error, "não foi possível criar um canal para o programa: " + error_cause(error)};
  }
  const std::string file = program_file(argv[0]);
  // A relative name is opened from the working folder the program starts in.
  const std::filesystem::path opened =
      options.working_folder.empty() || file.empty() || file.front() == '/'
          ? std::filesystem::path(file)
          : options.working_folder / file;
  const Status trusted = file.empty() ? Status() : check_trusted_program(opened);
  int report_pipe[2];
  if (file.empty() || !trusted.ok() || pipe2(report_pipe, O_CLOEXEC) != 0) {
    const int error = file.empty() ? ENOENT : errno;
    for (const int fd : {error_pipe[0], error_pipe[1], output_pipe[0], output_pipe[1]})
      if (fd >= 0) close(fd);
    if (!trusted.ok()) return trusted.failure();
    return Failure{error, "não foi possível iniciar " + argv[0] + ": " + error_cause(error)};
  }
  std::vector<char*> args = argument_vector(argv);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0)
    start_child(file.c_str(), args.data(), parent, options, output_pipe[1], error_pipe[1],
                report_pipe[1]);
  const int fork_error = errno;
  close(report_pipe[1]);
  close(error_pipe[1]);
  if (options.keep_output) close(output_pipe[1]);
  // The report pipe ends at the exec (nothing read) or carries the child's errno.
  int start_error = pid < 0 ? fork_error : 0;
  if (pid > 0) {
    ssize_t got = 0;
    while ((got = read(report_pipe[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof start_error)) start_error = 0;
  }
  close(report_pipe[0]);
  if (start_error != 0) {
    if (pid > 0)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    close(error_pipe[0]);
    if (options.keep_output) close(output_pipe[0]);
    return Failure{start_error,
                   "não foi possível iniciar " + argv[0] + ": " + error_cause(start_error)};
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
  if (waited < 0)
    return Failure{errno,
                   "não foi possível aguardar o fim de " + argv[0] + ": " + error_cause(errno)};
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result<ProcessExit> run_process_reading(const std::vector<std::string>& argv,
                                        const std::filesystem::path& input,
                                        ProcessOptions options) {
  const int input_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) return file_failure("não foi possível abrir", input, errno);
  options.input_fd = input_fd;
  Result<ProcessExit> run = run_process(argv, options);
  close(input_fd);
  return run;
}

Status start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Failure{EINVAL, "nenhum programa para iniciar"};
  if (const std::string file = program_file(argv[0]); !file.empty())
    if (Status trusted = check_trusted_program(file); !trusted.ok()) return trusted;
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
  if (spawned != 0)
    return Failure{spawned, "não foi possível iniciar " + argv[0] + ": " + error_cause(spawned)};
  return {};
}

}  // namespace lumetra
