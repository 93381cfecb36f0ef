// nginx_server.h: Debian's nginx in front of a test's own stand-in update server, on a free
// loopback port over TLS (the fixture's certificate): it serves the publication's files for the
// download endpoint itself, as a real web server serves files (its own ETag, ranges, If-Range),
// and passes every other request to the stand-in. Its configuration, logs and temporary files
// live in a folder of its own; the system's nginx service is never touched.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/temp_folder.h"

namespace lumetra::testing {

class NginxServer {
 public:
  // Serves `publication`/arquivos/<filename> for /api/V1/download and passes the rest to
  // `upstream` ("https://127.0.0.1:PORT"), with the certificate and key in `tls`. Throws,
  // failing the test, when nginx cannot start.
  NginxServer(const std::filesystem::path& publication, const std::string& upstream,
              const std::filesystem::path& tls) {
    // A port found free may be taken before nginx binds it: a few tries.
    for (int tries = 0; tries < 5 && origin_.empty(); ++tries) start(publication, upstream, tls);
    if (origin_.empty()) throw std::runtime_error("nginx did not start: " + error_log());
  }
  ~NginxServer() { stop(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  const std::string& origin() const { return origin_; }
  std::string api() const { return origin_ + "/api/V1/"; }
  // Every request nginx logged so far, one line each, as the stand-in logs them:
  // ADDRESS "REQUEST" STATUS range=RANGE sent=BYTES ("-" for no Range).
  std::string requests() const { return read(state_.path() / "access.log"); }

 private:
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string error_log() const { return read(state_.path() / "error.log"); }

  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }

  static bool answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  void start(const std::filesystem::path& publication, const std::string& upstream,
             const std::filesystem::path& tls) {
    const int port = free_port();
    const std::string state = state_.path().string();
    const std::filesystem::path config = state_.path() / "nginx.conf";
    std::ofstream(config, std::ios::trunc)
        << "daemon off;\n"
           "master_process off;\n"
           "pid "
        << state << "/nginx.pid;\n"
        << "error_log " << state << "/error.log;\n"
        << "events { worker_connections 64; }\n"
           "http {\n"
           "  log_format standin '$remote_addr \"$request\" $status range=$http_range "
           "sent=$body_bytes_sent';\n"
        << "  access_log " << state << "/access.log standin;\n"
        << "  client_body_temp_path " << state << "/body;\n"
        << "  proxy_temp_path " << state << "/proxy;\n"
        << "  fastcgi_temp_path " << state << "/fastcgi;\n"
        << "  uwsgi_temp_path " << state << "/uwsgi;\n"
        << "  scgi_temp_path " << state << "/scgi;\n"
        << "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:"
        << port << " ssl;\n"
        << "    ssl_certificate " << (tls / "server.pem").string() << ";\n"
        << "    ssl_certificate_key " << (tls / "server.key").string() << ";\n"
        << "    ssl_protocols TLSv1.2;\n"
           "    location = /api/V1/download {\n"
           "      root "
        << (publication / "arquivos").string() << ";\n"
        << "      try_files /$arg_filename =404;\n"
           "    }\n"
           "    location / {\n"
           "      proxy_pass "
        << upstream << ";\n"
        << "      proxy_ssl_verify off;\n"
           "    }\n"
           "  }\n"
           "}\n";
    const std::string program = "/usr/sbin/nginx";
    std::string prefix = state + "/";
    std::string config_text = config.string();
    std::string error = state + "/error.log";
    pid_ = fork();
    if (pid_ == 0) {
      const char* argv[] = {program.c_str(), "-p", prefix.c_str(),      "-e",
                            error.c_str(),   "-c", config_text.c_str(), nullptr};
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    for (int tries = 0; tries < 500; ++tries) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return;
      }
      if (answers(port)) {
        origin_ = "https://127.0.0.1:" + std::to_string(port);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempFolder state_;
  pid_t pid_ = -1;
  std::string origin_;
};

}  // namespace lumetra::testing
