// main.cpp: the stand-in update server. Serves a publication folder over HTTPS (or plain
// HTTP with --http) on a loopback address, answers the update-server endpoints below
// /api/V1/ and the distribution site's /desktop/, and logs every request line.
// For tests it also answers below /echo/ (the request as JSON), /reply/<name>/ (a canned
// reply from the --canned folder) and /fault/<kind>/ (broken or slow transfers, redirects).
#include <httplib.h>
#include <rapidjson/document.h>

#include <algorithm>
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

#include "publication.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: update-server-standin --root FOLDER [--cert FILE --key FILE | --http]\n"
    "                             [--host ADDRESS] [--port N] [--port-file FILE]\n"
    "                             [--canned FOLDER]\n"
    "  --root       the publication folder to serve\n"
    "  --cert/--key the server's certificate and private key (PEM) for HTTPS\n"
    "  --http       plain HTTP instead of HTTPS\n"
    "  --host       loopback address to listen on (default 127.0.0.1)\n"
    "  --port       port to listen on; 0 (the default) picks a free one\n"
    "  --port-file  where to write the port once the server listens\n"
    "  --canned     folder of canned replies served below /reply/<name>/\n";

struct Options {
  fs::path root;
  fs::path cert;
  fs::path key;
  bool http = false;
  std::string host = "127.0.0.1";
  int port = 0;
  fs::path port_file;
  fs::path canned;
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

void send(const standin::Reply& reply, httplib::Response& res, Pace pace = {}) {
  res.status = reply.status;
  if (reply.file.empty()) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  auto file = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
  const auto size = static_cast<std::size_t>(fs::file_size(reply.file));
  res.set_content_provider(
      size, reply.content_type,
      [file, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        static thread_local std::string block(1 << 20, '\0');
        const std::size_t wanted = std::min({length, block.size(), pace.block});
        if (offset > 0) std::this_thread::sleep_for(pace.pause);
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(block.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<std::size_t>(file->gcount());
        return got > 0 && sink.write(block.data(), got);
      });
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

void route(const Options& options, const httplib::Request& req, httplib::Response& res) {
  const auto [first, rest] = split_first(req.path.substr(1));
  if (std::optional<standin::Reply> reply = published(options, req.path.substr(1), req)) {
    send(*reply, res);
  } else if (first == "fault" && rest.rfind("slow/", 0) == 0) {
    // /fault/slow/<path>: what <path> answers, its files sent slowly.
    std::optional<standin::Reply> slow = published(options, rest.substr(5), req);
    if (slow) {
      send(*slow, res, kSlowPace);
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
  std::printf("%s \"%s %s %s\" %d\n", req.remote_addr.c_str(), req.method.c_str(),
              req.target.c_str(), req.version.c_str(), res.status);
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
