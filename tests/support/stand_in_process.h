// stand_in_process.h: a stand-in update server of a test's own, serving a publication folder
// that the test writes (and may change while it runs: the server reads it on every request),
// over TLS with the certificate of the update_server fixture. Its request lines tell the test
// what the client asked.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/update_server.h"

namespace lumetra::testing {

class StandInProcess {
 public:
  // Fails the test (throws) when the fixture's server, and so its certificate, is missing.
  explicit StandInProcess(const std::filesystem::path& publication) {
    const std::optional<StandInServer> fixture = find_stand_in_server();
    if (!fixture) throw std::runtime_error("the update_server fixture is not running");
    const std::filesystem::path tls = fixture->ca_file.parent_path();
    const std::string program =
        std::string(std::getenv("LUMETRA_BUILD_DIR")) + "/update-server-standin";
    const std::filesystem::path port_file = state_.path() / "port";
    const std::vector<std::string> argv = {program,
                                           "--root",
                                           publication.string(),
                                           "--cert",
                                           (tls / "server.pem").string(),
                                           "--key",
                                           (tls / "server.key").string(),
                                           "--port-file",
                                           port_file.string()};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(log_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int tries = 0; !std::filesystem::exists(port_file); ++tries) {
      if (tries > 1000 || waitpid(pid_, nullptr, WNOHANG) != 0) {
        stop();
        throw std::runtime_error("the stand-in did not start: " + read_whole_file(log_file()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream(port_file) >> port_;
    ca_file_ = fixture->ca_file;
  }
  ~StandInProcess() { stop(); }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  std::string api() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/V1/"; }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The targets of the requests answered so far ("/api/V1/update/nextversao?..."), in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> targets;
    std::istringstream log(read_whole_file(log_file()));
    for (std::string line; std::getline(log, line);) {
      const std::size_t get = line.find("\"GET ");
      if (get == std::string::npos) continue;
      const std::size_t start = get + 5;
      targets.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return targets;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::filesystem::path log_file() const { return state_.path() / "requests.log"; }

  TempFolder state_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path ca_file_;
};

}  // namespace lumetra::testing
