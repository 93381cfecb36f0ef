// tcp_relay.h: TcpRelay, a loopback TCP relay that forwards every connection it accepts to a
// port of 127.0.0.1, connecting from a source address of its own: the server behind it sees
// the relay's clients come from that address, as it sees a station on another network. It can
// hold every link as it stands, as a network that went quiet.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {

class TcpRelay {
 public:
  TcpRelay(int target_port, const std::string& source_address)
      : target_port_(target_port), source_(source_address) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0, "127.0.0.1");
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, as_sockaddr(address), size) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, as_sockaddr(address), &size) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error("TcpRelay: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (const int fd : {listener_, stop_[0], stop_[1], wake_[0], wake_[1]}) close(fd);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Nothing more passes either way on any link, open or accepted later, until thaw: the peers
  // see no byte and no end.
  void freeze() { set_frozen(true); }
  void thaw() { set_frozen(false); }
  // How many connections it accepted so far.
  int accepted() const { return accepted_; }

 private:
  static sockaddr_in loopback(int port, const std::string& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
  }
  static sockaddr* as_sockaddr(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
  }

  void set_frozen(bool frozen) {
    frozen_ = frozen;
    (void)!write(wake_[1], "x", 1);
  }

  // A connection to the target from the relay's source address; -1 when it cannot be made.
  int connect_target() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = loopback(0, source_);
    sockaddr_in to = loopback(target_port_, "127.0.0.1");
    if (fd >= 0 && bind(fd, as_sockaddr(from), sizeof from) == 0 &&
        connect(fd, as_sockaddr(to), sizeof to) == 0)
      return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // Each accepted connection and its connection to the target, relayed both ways until
  // either side closes.
  void run() {
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
      const bool frozen = frozen_;
      std::vector<pollfd> watched = {
          {stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const auto& [a, b] : pairs) {
        if (frozen) break;
        watched.push_back({a, POLLIN, 0});
        watched.push_back({b, POLLIN, 0});
      }
      if (poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents != 0) break;
      char woken[64];
      while (read(wake_[0], woken, sizeof woken) > 0) {
      }
      // A pair accepted below has no events yet.
      const std::size_t polled = frozen ? 0 : pairs.size();
      if (watched[1].revents != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int target = client >= 0 ? connect_target() : -1;
        if (target >= 0) {
          pairs.emplace_back(client, target);
          ++accepted_;
        } else if (client >= 0) {
          close(client);
        }
      }
      std::vector<std::pair<int, int>> open;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [a, b] = pairs[i];
        if (i >= polled || (pass(watched[3 + 2 * i], b) && pass(watched[4 + 2 * i], a))) {
          open.emplace_back(a, b);
        } else {
          close(a);
          close(b);
        }
      }
      pairs = std::move(open);
    }
    for (const auto& [a, b] : pairs) {
      close(a);
      close(b);
    }
  }

  // Forwards what `from` has to `to`; false once `from` has closed or either side failed.
  static bool pass(const pollfd& from, int to) {
    if (from.revents == 0) return true;
    char buffer[65536];
    const ssize_t got = read(from.fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = write(to, buffer + sent, static_cast<std::size_t>(got - sent));
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  int target_port_;
  std::string source_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int wake_[2] = {-1, -1};  // freeze and thaw make the relay look again
  std::atomic<bool> frozen_{false};
  std::atomic<int> accepted_{0};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace lumetra::testing
