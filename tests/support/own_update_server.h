// own_update_server.h: a stand-in update server of a test's own, serving a publication folder
// that the test writes (the stand-in reads it afresh on every request), over TLS with the
// certificate of the CTest fixture "update_server". The program is build/update-server-standin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/reporter.h"
#include "config/custom_config.h"
#include "support/temp_folder.h"
#include "support/update_server.h"
#include "updateserver/api_quelmar.h"

namespace lumetra::testing {

class OwnUpdateServer {
 public:
  // Starts the server on `publication`. Throws, failing the test, when it cannot: without the
  // fixture's server there is no certificate to serve with.
  // `options` are more switches of the stand-in ("--no-ranges", "--drop-after", "1000", ...).
  explicit OwnUpdateServer(const std::filesystem::path& publication,
                           const std::vector<std::string>& options = {}) {
    const std::optional<StandInServer> fixture = find_stand_in_server();
    const char* build = std::getenv("LUMETRA_BUILD_DIR");
    if (!fixture || build == nullptr)
      throw std::runtime_error("the update_server fixture is not running");
    ca_file_ = fixture->ca_file;
    const std::filesystem::path tls = fixture->ca_file.parent_path();
    const std::filesystem::path port_file = state_.path() / "port";
    std::vector<std::string> argv = {
        (std::filesystem::path(build) / "update-server-standin").string(),
        "--root",
        publication.string(),
        "--cert",
        (tls / "server.pem").string(),
        "--key",
        (tls / "server.key").string(),
        "--port-file",
        port_file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const std::string log = (state_.path() / "requests.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int tries = 0; !std::filesystem::exists(port_file); ++tries) {
      if (tries > 1000 || waitpid(pid_, nullptr, WNOHANG) != 0) {
        stop();
        throw std::runtime_error("the stand-in did not start: " + requests());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream port(port_file);
    int number = 0;
    if (port >> number) origin_ = "https://127.0.0.1:" + std::to_string(number);
  }
  ~OwnUpdateServer() { stop(); }
  OwnUpdateServer(const OwnUpdateServer&) = delete;
  OwnUpdateServer& operator=(const OwnUpdateServer&) = delete;

  bool ok() const { return !origin_.empty(); }
  const std::string& origin() const { return origin_; }
  std::string api() const { return origin_ + "/api/V1/"; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Every request line the server logged so far.
  std::string requests() const {
    std::ifstream file(state_.path() / "requests.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The targets of the requests answered so far ("/api/V1/update/nextversao?..."), in order.
  std::vector<std::string> request_targets() const {
    std::vector<std::string> targets;
    std::istringstream log(requests());
    for (std::string line; std::getline(log, line);) {
      const std::size_t get = line.find("\"GET ");
      if (get == std::string::npos) continue;
      const std::size_t start = get + 5;
      targets.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return targets;
  }
  // Whether a logged request line holds `text`. The server logs a request after its reply
  // went out, so this waits a little for the line.
  bool requested(const std::string& text) const {
    for (int tries = 0; tries < 50; ++tries) {
      if (requests().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempFolder state_;
  pid_t pid_ = -1;
  std::string origin_;
  std::filesystem::path ca_file_;
};

// Writes `content` to root/relative, creating the folders on the way.
inline void publish(const std::filesystem::path& root, const std::string& relative,
                    const std::string& content) {
  const std::filesystem::path path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A program folder served by a stand-in of its own: both folders are created, the server
// started on the publication, and Config (Quelmar.ini in the program folder) and the global
// UpdateServer pointed at it. Config and UpdateServer are reset when the object goes.
class ServedProgramFolder {
 public:
  ServedProgramFolder(std::filesystem::path program_folder,
                      const std::filesystem::path& publication, Reporter& reporter,
                      const std::vector<std::string>& server_options = {})
      : program_folder_(std::move(program_folder)), reporter_(reporter) {
    std::filesystem::create_directories(program_folder_);
    std::filesystem::create_directories(publication);
    server_ = std::make_unique<OwnUpdateServer>(publication, server_options);
    ok_ = server_->ok() && use_base(server_->api());
  }
  ~ServedProgramFolder() {
    UpdateServer.reset();
    Config.reset();
  }
  ServedProgramFolder(const ServedProgramFolder&) = delete;
  ServedProgramFolder& operator=(const ServedProgramFolder&) = delete;

  // The server listens and the configuration opened; tests assert on it.
  bool ok() const { return ok_; }
  const OwnUpdateServer& server() const { return *server_; }
  // Points the client at another base address of the same server (a fault, another path).
  bool use_base(const std::string& base) {
    Config.reset();
    write_server_settings(program_folder_, base, server_->ca_file());
    UpdateServer = std::make_unique<TApiQuelmar>(
        ApiTimeouts{std::chrono::seconds(5), std::chrono::seconds(2)});
    return Init_Config((program_folder_ / "").string(), false, reporter_);
  }

 private:
  std::filesystem::path program_folder_;
  Reporter& reporter_;
  std::unique_ptr<OwnUpdateServer> server_;
  bool ok_ = false;
};

}  // namespace lumetra::testing
