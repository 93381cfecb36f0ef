// main.cpp: the stand-in update server. Serves a publication folder over HTTPS (or plain
// HTTP with --http) on a loopback address, answers the update-server endpoints below
// /api/V1/ and the distribution site's /desktop/, and logs every request line.
// For tests it also answers below /echo/ (the request as JSON), /reply/<name>/ (a canned
// reply from the --canned folder) and /fault/<kind>/ (broken or slow transfers, redirects).
// Published files are served in parts on request (Range, If-Range) with their validators;
// switches turn each of these off, and cut or slow every file transfer, to play a poor link.
#include <httplib.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_ranges.h"
#include "publication.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: update-server-standin --root FOLDER [--cert FILE --key FILE | --http]\n"
    "                             [--host ADDRESS] [--port N] [--port-file FILE]\n"
    "                             [--canned FOLDER] [--no-ranges] [--single-range]\n"
    "                             [--no-etag] [--no-last-modified] [--drop-after N]\n"
    "                             [--drop-at-offset N] [--rate BYTES] [--trickle MS]\n"
    "                             [--ignore-if-range] [--faults FILE]\n"
    "  --root       the publication folder to serve\n"
    "  --cert/--key the server's certificate and private key (PEM) for HTTPS\n"
    "  --http       plain HTTP instead of HTTPS\n"
    "  --host       loopback address to listen on (default 127.0.0.1)\n"
    "  --port       port to listen on; 0 (the default) picks a free one\n"
    "  --port-file  where to write the port once the server listens\n"
    "  --canned     folder of canned replies served below /reply/<name>/\n"
    "  --no-ranges  published files always whole (200), Range ignored\n"
    "  --single-range  several ranges asked are answered as one range spanning them\n"
    "  --no-etag, --no-last-modified  leave that validator out\n"
    "  --drop-after N  close the connection after N bytes of a file's reply\n"
    "  --drop-at-offset N  close the connection before byte N of a file goes out\n"
    "  --rate BYTES  send files at most this many bytes per second, all replies together\n"
    "  --trickle MS  send files one byte at a time, MS milliseconds apart\n"
    "  --ignore-if-range  answer the ranges asked whatever If-Range says\n"
    "  --faults FILE  requests to answer wrongly, read afresh at every request: lines of\n"
    "               \"<which> <kind>\", <which> the request's number since the server started\n"
    "               (1 the first) or a text its target holds, <kind> a status of 500 to\n"
    "               599, close (dropped before the body), truncate (dropped within it),\n"
    "               stall (silent for 30 s, then dropped), cut-N (a published file sent\n"
    "               up to byte N, N at least 1, then dropped) or ignore-if-range (its\n"
    "               ranges answered whatever If-Range says)\n";

struct Options {
  fs::path root;
  fs::path cert;
  fs::path key;
  bool http = false;
  std::string host = "127.0.0.1";
  int port = 0;
  fs::path port_file;
  fs::path canned;
  bool ranges = true;
  bool single_range = false;
  bool etag = true;
  bool last_modified = true;
  std::uint64_t drop_after = 0;          // 0: never
  std::uint64_t drop_at_offset = 0;      // 0: never
  std::uint64_t rate = 0;                // bytes per second; 0: as fast as possible
  std::chrono::milliseconds trickle{0};  // 0: files go in blocks
  bool if_range = true;
  fs::path faults;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--http") {
      options.http = true;
    } else if (has_value && word == "--root") {
      options.root = argv[++i];
    } else if (has_value && word == "--cert") {
      options.cert = argv[++i];
    } else if (has_value && word == "--key") {
      options.key = argv[++i];
    } else if (has_value && word == "--host") {
      options.host = argv[++i];
    } else if (has_value && word == "--port") {
      options.port = std::atoi(argv[++i]);
    } else if (has_value && word == "--port-file") {
      options.port_file = argv[++i];
    } else if (has_value && word == "--canned") {
      options.canned = argv[++i];
    } else if (word == "--no-ranges") {
      options.ranges = false;
    } else if (word == "--single-range") {
      options.single_range = true;
    } else if (word == "--no-etag") {
      options.etag = false;
    } else if (word == "--no-last-modified") {
      options.last_modified = false;
    } else if (has_value && word == "--faults") {
      options.faults = argv[++i];
    } else if (has_value && word == "--drop-after") {
      options.drop_after = std::strtoull(argv[++i], nullptr, 10);
    } else if (has_value && word == "--drop-at-offset") {
      options.drop_at_offset = std::strtoull(argv[++i], nullptr, 10);
    } else if (has_value && word == "--rate") {
      options.rate = std::strtoull(argv[++i], nullptr, 10);
    } else if (has_value && word == "--trickle") {
      options.trickle = std::chrono::milliseconds(std::strtoull(argv[++i], nullptr, 10));
    } else if (word == "--ignore-if-range") {
      options.if_range = false;
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty() || (!options.http && (options.cert.empty() || options.key.empty())))
    return std::nullopt;
  return options;
}

// How a file's body goes out: in blocks of at most block bytes, with pause before every block
// but the first.
struct Pace {
  std::size_t block = 1 << 20;
  std::chrono::milliseconds pause{0};
};

// /fault/slow/: about 320 KiB/s, so a file of a few MiB takes seconds while JSON replies go at
// once.
constexpr Pace kSlowPace{16 * 1024, std::chrono::milliseconds(50)};

// Body bytes of file replies sent by this worker thread for the request it serves, logged
// with the request line.
thread_local std::uint64_t body_bytes_sent = 0;

// Keeps all file transfers together at no more than the rate asked: each block waits for
// its turn on the link.
class RateLimit {
 public:
  void take(std::uint64_t rate, std::size_t bytes) {
    if (rate == 0) return;
    using Clock = std::chrono::steady_clock;
    Clock::time_point done;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      const Clock::time_point now = Clock::now();
      if (free_at_ < now) free_at_ = now;
      free_at_ += std::chrono::nanoseconds(bytes * 1'000'000'000ULL / rate);
      done = free_at_;
    }
    std::this_thread::sleep_until(done);
  }

 private:
  std::mutex lock_;
  std::chrono::steady_clock::time_point free_at_;
};

RateLimit link;

// One piece of a reply body: literal text (multipart framing) or bytes of the file.
struct Segment {
  std::string text;
  std::uint64_t file_offset = 0;
  std::uint64_t length = 0;
  bool from_file = false;
};

// Streams the segments, pacing, limiting and cutting the transfer as the options say.
void send_segments(const Options& options, const fs::path& path, std::vector<Segment> segments,
                   const std::string& content_type, httplib::Response& res, Pace pace) {
  std::uint64_t total = 0;
  for (const Segment& segment : segments) total += segment.length;
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  auto parts = std::make_shared<std::vector<Segment>>(std::move(segments));
  res.set_content_provider(total, content_type,
                           [file, parts, pace, options](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
                             if (options.drop_after > 0 && offset >= options.drop_after)
                               return false;
                             std::uint64_t start = 0;
                             auto segment = parts->begin();
                             while (segment != parts->end() && start + segment->length <= offset)
                               start += (segment++)->length;
                             if (segment == parts->end()) return false;
                             const std::uint64_t within = offset - start;
                             std::uint64_t wanted =
                                 std::min<std::uint64_t>({length, segment->length - within,
                                                          pace.block, std::uint64_t{1} << 20});
                             if (options.rate > 0)
                               wanted = std::min<std::uint64_t>(wanted, 16 * 1024);
                             if (options.drop_after > 0)
                               wanted = std::min(wanted, options.drop_after - offset);
                             if (offset > 0) std::this_thread::sleep_for(pace.pause);
                             static thread_local std::string block(1 << 20, '\0');
                             if (!segment->from_file) {
                               block.assign(segment->text, within, wanted);
                             } else {
                               const std::uint64_t at = segment->file_offset + within;
                               if (options.drop_at_offset > 0) {
                                 if (at >= options.drop_at_offset) return false;
                                 wanted = std::min(wanted, options.drop_at_offset - at);
                               }
                               block.resize(wanted);
                               file->seekg(static_cast<std::streamoff>(at));
                               file->read(block.data(), static_cast<std::streamsize>(wanted));
                               if (static_cast<std::uint64_t>(file->gcount()) != wanted)
                                 return false;
                             }
                             link.take(options.rate, block.size());
                             body_bytes_sent += block.size();
                             return sink.write(block.data(), block.size());
                           });
}

std::string content_range(const standin::ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

// A published file: whole, or the ranges asked when its validator still holds.
void send_file(const Options& options, const httplib::Request& req, const standin::Reply& reply,
               httplib::Response& res, Pace pace) {
  struct stat info {};
  if (stat(reply.file.c_str(), &info) != 0) {
    res.status = 404;
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string tag = standin::entity_tag(info);
  const std::string date = standin::http_date(info);
  if (options.etag) res.set_header("ETag", tag);
  if (options.last_modified) res.set_header("Last-Modified", date);
  std::optional<std::vector<standin::ByteRange>> ranges;
  if (options.ranges) {
    res.set_header("Accept-Ranges", "bytes");
    ranges = standin::parse_ranges(req.get_header_value("Range"), size);
  }
  if (ranges && options.if_range && req.has_header("If-Range")) {
    // Parts of another file than the one the client holds parts of would corrupt it.
    const std::string validator = req.get_header_value("If-Range");
    if (!(options.etag && validator == tag) && !(options.last_modified && validator == date))
      ranges.reset();
  }
  if (ranges && ranges->empty()) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (!ranges) {
    res.status = reply.status;
    send_segments(options, reply.file, {{"", 0, size, true}}, reply.content_type, res, pace);
    return;
  }
  if (options.single_range && ranges->size() > 1) {
    standin::ByteRange spanning = ranges->front();
    for (const standin::ByteRange& range : *ranges) {
      spanning.first = std::min(spanning.first, range.first);
      spanning.last = std::max(spanning.last, range.last);
    }
    ranges = std::vector<standin::ByteRange>{spanning};
  }
  res.status = 206;
  if (ranges->size() == 1) {
    const standin::ByteRange& range = ranges->front();
    res.set_header("Content-Range", content_range(range, size));
    send_segments(options, reply.file, {{"", range.first, range.last - range.first + 1, true}},
                  reply.content_type, res, pace);
    return;
  }
  const std::string boundary = "standin-byteranges-" + std::to_string(size);
  std::vector<Segment> segments;
  for (const standin::ByteRange& range : *ranges) {
    std::string head = "\r\n--" + boundary + "\r\nContent-Type: " + reply.content_type +
                       "\r\nContent-Range: " + content_range(range, size) + "\r\n\r\n";
    if (segments.empty()) head.erase(0, 2);
    const std::uint64_t head_length = head.size();
    segments.push_back({std::move(head), 0, head_length, false});
    segments.push_back({"", range.first, range.last - range.first + 1, true});
  }
  std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::uint64_t tail_length = tail.size();
  segments.push_back({std::move(tail), 0, tail_length, false});
  send_segments(options, reply.file, std::move(segments),
                "multipart/byteranges; boundary=" + boundary, res, pace);
}

void send(const Options& options, const httplib::Request& req, const standin::Reply& reply,
          httplib::Response& res, Pace pace = {}) {
  if (!reply.file.empty()) return send_file(options, req, reply, res, pace);
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
}

// The request as the server saw it, in the members the client's operations read, so a test
// learns what was sent through the operation's own result.
void echo(const httplib::Request& req, httplib::Response& res) {
  rapidjson::Document reply(rapidjson::kObjectType);
  auto& allocator = reply.GetAllocator();
  const auto text = [&](const std::string& value) {
    return rapidjson::Value(value.c_str(), allocator);
  };
  rapidjson::Value command(rapidjson::kObjectType);
  command.AddMember("comando", text(req.target), allocator);
  rapidjson::Value data(rapidjson::kArrayType);
  data.PushBack(command, allocator);
  reply.AddMember("target", text(req.target), allocator);
  reply.AddMember("versao", text(req.target), allocator);
  reply.AddMember("content_type", text(req.get_header_value("Content-Type")), allocator);
  reply.AddMember("content_encoding", text(req.get_header_value("Content-Encoding")), allocator);
  reply.AddMember("authorization", text(req.get_header_value("Authorization")), allocator);
  reply.AddMember("tls", text(req.ssl != nullptr ? SSL_get_version(req.ssl) : ""), allocator);
  reply.AddMember("ativo", true, allocator);
  reply.AddMember("data", data, allocator);
  res.set_content(standin::to_json(reply), "application/json; charset=utf-8");
}

// A canned reply file: the status code on the first line, the body after it, byte for byte.
void canned(const fs::path& folder, const std::string& name, httplib::Response& res) {
  std::ifstream file(folder / name, std::ios::binary);
  std::string status_line;
  if (name.find('/') != std::string::npos || !file || !std::getline(file, status_line)) {
    res.status = 404;
    res.set_content(standin::json_message("mensagem", "Resposta não encontrada: " + name),
                    "application/json; charset=utf-8");
    return;
  }
  std::ostringstream body;
  body << file.rdbuf();
  res.status = std::atoi(status_line.c_str());
  res.set_content(body.str(), "application/json; charset=utf-8");
}

// "a/b/c" -> {"a", "b/c"}
std::pair<std::string, std::string> split_first(const std::string& path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) return {path, ""};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The request's query with its "?", or nothing.
std::string query_of(const httplib::Request& req) {
  const std::size_t query = req.target.find('?');
  return query == std::string::npos ? "" : req.target.substr(query);
}

// Transfers that go wrong on purpose.
void fault(const std::string& kind, const std::string& rest, const httplib::Request& req,
           httplib::Response& res) {
  if (kind == "truncate") {
    // Declares 1000 bytes, sends 10, drops the connection.
    res.set_content_provider(1000, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("{\"versao\":", 10);
                               return false;
                             });
  } else if (kind == "stall") {
    // Sends a little, then nothing for 30 s before dropping the connection: longer than any
    // test waits, so only the client's own stall limit ends the request in time.
    res.set_content_provider(100, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("{\"versao\":", 10);
                               std::this_thread::sleep_for(std::chrono::seconds(30));
                               return false;
                             });
  } else if (kind == "trickle") {
    // Declares 100 bytes and sends one every 300 ms: never silent long enough to stall, so
    // only the client's overall limit ends it early.
    res.set_content_provider(100, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               return sink.write(" ", 1);
                             });
  } else if (kind == "chunked") {
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      sink.write("{\"versao\":", 10);
      sink.write("\"1.2.3.4\"}", 10);
      sink.done();
      return true;
    });
  } else if (kind == "redirect-loop") {
    res.set_redirect(req.target, 302);
  } else if (kind == "redirect") {
    // /fault/redirect/<rest>: one hop to /<rest>, the query kept.
    res.set_redirect("/" + rest + query_of(req), 302);
  } else if (kind == "redirect-to") {
    // /fault/redirect-to/<scheme>/<port>/<rest>: one hop to <scheme>://<this host>:<port>/<rest>,
    // the query kept; a redirect to another server, over TLS or not.
    const auto [scheme, after] = split_first(rest);
    const auto [port, path] = split_first(after);
    const std::string host = req.get_header_value("Host");
    res.set_redirect(
        scheme + "://" + host.substr(0, host.rfind(':')) + ":" + port + "/" + path + query_of(req),
        302);
  } else {
    res.status = 404;
  }
}

// The fault the faults file plans for the request numbered `number`, if any.
std::optional<std::string> planned_fault(const fs::path& file, std::uint64_t number,
                                         const std::string& target) {
  std::ifstream faults(file);
  std::string which;
  std::string kind;
  while (faults >> which >> kind) {
    const bool numbered =
        std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numbered ? std::strtoull(which.c_str(), nullptr, 10) == number
                 : target.find(which) != std::string::npos)
      return kind;
  }
  return std::nullopt;
}

void planned_reply(const std::string& kind, const httplib::Request& req, httplib::Response& res) {
  const int status = std::atoi(kind.c_str());
  if (status >= 500 && status <= 599) {
    res.status = status;
    res.set_content(standin::json_message("mensagem", "Falha planejada do servidor"),
                    "application/json; charset=utf-8");
  } else if (kind == "close") {
    res.set_content_provider(1000, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else {
    fault(kind, "", req, res);
  }
}

std::atomic<std::uint64_t> requests_served{0};

// What the publication answers at path ("api/V1/...", "desktop/..."); nothing for other paths.
std::optional<standin::Reply> published(const Options& options, const std::string& path,
                                        const httplib::Request& req) {
  const standin::Publication publication(options.root);
  const auto [first, rest] = split_first(path);
  if (first == "api" && rest.rfind("V1/", 0) == 0) {
    standin::Params params(req.params.begin(), req.params.end());
    return publication.api(rest.substr(3), params);
  }
  if (first == "desktop") return publication.distribution(rest);
  return std::nullopt;
}

// The options a planned fault serves a published file with, when it is one that changes only
// how the file goes out: cut short at a byte, or its ranges sent whatever If-Range says.
std::optional<Options> serving_with_fault(const Options& options, const std::string& kind) {
  Options altered = options;
  if (kind.rfind("cut-", 0) == 0) {
    altered.drop_at_offset = std::strtoull(kind.c_str() + 4, nullptr, 10);
    return altered;
  }
  if (kind == "ignore-if-range") {
    altered.if_range = false;
    return altered;
  }
  return std::nullopt;
}

void route(const Options& options, const httplib::Request& req, httplib::Response& res) {
  body_bytes_sent = 0;
  const std::uint64_t number = ++requests_served;
  if (!options.faults.empty()) {
    if (const std::optional<std::string> kind = planned_fault(options.faults, number, req.target)) {
      const std::optional<Options> altered = serving_with_fault(options, *kind);
      if (!altered) return planned_reply(*kind, req, res);
      const std::optional<standin::Reply> reply = published(*altered, req.path.substr(1), req);
      if (reply) return send(*altered, req, *reply, res);
    }
  }
  const auto [first, rest] = split_first(req.path.substr(1));
  if (std::optional<standin::Reply> reply = published(options, req.path.substr(1), req)) {
    send(options, req, *reply, res,
         options.trickle.count() > 0 ? Pace{1, options.trickle} : Pace{});
  } else if (first == "fault" && rest.rfind("slow/", 0) == 0) {
    // /fault/slow/<path>: what <path> answers, its files sent slowly.
    std::optional<standin::Reply> slow = published(options, rest.substr(5), req);
    if (slow) {
      send(options, req, *slow, res, kSlowPace);
    } else {
      res.status = 404;
    }
  } else if (first == "echo") {
    echo(req, res);
  } else if (first == "reply" && !options.canned.empty()) {
    canned(options.canned, split_first(rest).first, res);
  } else if (first == "fault") {
    const auto [kind, after] = split_first(rest);
    fault(kind, after, req, res);
  } else {
    res.status = 404;
    res.set_content(standin::json_message("mensagem", "Recurso não encontrado"),
                    "application/json; charset=utf-8");
  }
}

std::mutex log_lock;

void log_request(const httplib::Request& req, const httplib::Response& res) {
  const std::lock_guard<std::mutex> guard(log_lock);
  std::printf("%s \"%s %s %s\" %d", req.remote_addr.c_str(), req.method.c_str(), req.target.c_str(),
              req.version.c_str(), res.status);
  // Only for file replies, so other log lines read as before.
  if (req.has_header("Range")) std::printf(" range=%s", req.get_header_value("Range").c_str());
  if (body_bytes_sent > 0)
    std::printf(" sent=%llu", static_cast<unsigned long long>(body_bytes_sent));
  std::printf("\n");
  body_bytes_sent = 0;
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const Options& options = *parsed;
  std::unique_ptr<httplib::Server> server;
  if (options.http) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "update-server-standin: cannot use %s and %s\n", options.cert.c_str(),
                 options.key.c_str());
    return 1;
  }
  server->Get(".*", [&options](const httplib::Request& req, httplib::Response& res) {
    // The library would cut every reply to the ranges asked on its own, status and framing
    // included; the stand-in answers ranges itself (send_file), as its switches say.
    const_cast<httplib::Request&>(req).ranges.clear();
    route(options, req, res);
  });
  server->set_logger(log_request);
  // As real web servers do: a reply goes out in more than one write, and without this every
  // small reply would wait for the client's delayed acknowledgement (about 40 ms); and a
  // connection serves many requests (httplib's own limit, 5, makes a client shake hands anew
  // every five requests).
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(1000);

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "update-server-standin: cannot listen on %s\n", options.host.c_str());
    return 1;
  }
  if (!options.port_file.empty()) {
    // Written whole under another name first, so a reader never sees half a number.
    const fs::path partial = options.port_file.string() + ".tmp";
    std::ofstream(partial) << port << "\n";
    fs::rename(partial, options.port_file);
  }
  std::printf("listening on %s://%s:%d/ serving %s\n", options.http ? "http" : "https",
              options.host.c_str(), port, options.root.c_str());
  std::fflush(stdout);

  return server->listen_after_bind() ? 0 : 1;
}
