// http_transport.h: blocking HTTPS GET over libcurl, the one HTTP client of the program.
// TLS 1.2 only, redirects followed (never from HTTPS to plain HTTP), server certificates
// verified against the system store plus an optional extra CA file. A stop request (Ctrl-C,
// "&Sair") ends a transfer in progress as a failure. A reply status outside
// 200..299 is a failure whose text is the reply's status line, and its body is never handed
// over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumetra {

// What the transport knows about the reply being received (or last received).
struct HttpReply {
  int status = 0;                    // 0 until a status line arrived
  std::string status_line;           // e.g. "HTTP/1.1 404 Not Found", without CR LF
  std::string transfer_encoding;     // the Transfer-Encoding header, empty when absent
  std::int64_t content_length = -1;  // the declared Content-Length; -1 when absent
  // What a reply says about the file it carries part or all of; empty when absent.
  std::string etag;
  std::string last_modified;
  std::string content_range;
  std::string content_type;
};

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{30000};
  // The transfer is abandoned when no byte arrives for this long (checked about once a second).
  std::chrono::milliseconds stall_timeout{120000};
  // The whole request fails once it took this long, however its bytes trickle in; zero for no
  // limit. A reply that declares its length gets length / min_rate more (when min_rate > 0).
  std::chrono::milliseconds deadline{0};
  std::int64_t min_rate = 0;  // bytes per second
  // Once the body started, fewer than low_speed_bytes in any low_speed_window ends the
  // transfer: a server that trickles a byte now and then is never silent long enough to stall,
  // and a length it declares may stretch the deadline to days. Zero for no limit.
  std::int64_t low_speed_bytes = 0;
  std::chrono::milliseconds low_speed_window{0};
  // A reply body larger than this fails as soon as its length or its bytes show it; zero for
  // no limit.
  std::int64_t max_body = 0;
  long max_redirects = 15;
  // PEM file of extra trusted CAs, added to the system store; empty for none.
  std::filesystem::path extra_ca_file;
  // Extra request header lines, "Name: value".
  std::vector<std::string> headers;
};

// True when a transfer failed because the server's certificate could not be verified (or the
// extra CA file could not be read).
bool is_certificate_failure(const Failure& failure);

class HttpTransport {
 public:
  // Called on the calling thread from inside a transfer, once per received block of a
  // reply's body: the reply as known so far and the body bytes received of it.
  using ProgressHandler = std::function<void(const HttpReply& reply, std::int64_t received)>;
  // Takes each received block of a 2xx reply's body; false ends the transfer as a failure.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  void set_progress_handler(ProgressHandler handler) { progress_ = std::move(handler); }

  // The body of a 2xx reply. A failure carries curl's code (0 for a status outside 2xx) and
  // its text: the status line, or curl's own error text. reply() tells what arrived.
  Result<std::string> get(const std::string& url, const HttpSettings& settings);
  // Streams the body of a 2xx reply into file (created or replaced when the body starts) and
  // flushes it to disk, so it may then be renamed over the file it replaces. On a failure a
  // file written by this call is removed, so no partial transfer stays.
  Status get_to_file(const std::string& url, const HttpSettings& settings,
                     const std::filesystem::path& file);

  // Asks for the reply's headers only (HEAD): the reply of a 2xx status, its length declared
  // in content_length; failures as for get.
  Result<HttpReply> head(const std::string& url, const HttpSettings& settings);

  // Hands the body of a 2xx reply to sink block by block, as it arrives; reply() tells the
  // sink what it is receiving.
  Status get_streamed(const std::string& url, const HttpSettings& settings, const BodySink& sink);

  // The last reply of the last request (the final one after redirects).
  const HttpReply& reply() const { return reply_; }
  // The body bytes received by every request so far (of the final reply after redirects).
  std::int64_t received_total() const { return received_total_; }

 private:
  struct Transfer;

  Status perform(const std::string& url, const HttpSettings& settings, const BodySink& sink);

  struct CurlDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CurlDeleter> curl_;  // kept between requests so connections are reused
  ProgressHandler progress_;
  HttpReply reply_;
  bool headers_only_ = false;  // set by head for its one request
  std::int64_t received_total_ = 0;
};

}  // namespace lumetra
