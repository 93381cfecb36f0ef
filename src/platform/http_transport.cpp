// http_transport.cpp: the libcurl easy interface behind HttpTransport. An exception raised in
// one of curl's callbacks (the progress handler's, or running out of memory) is kept while curl
// runs and thrown again once it has returned.
#include "platform/http_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error_text.h"
#include "common/stop_request.h"
#include "common/text.h"

namespace lumetra {
namespace {

constexpr long kBufferSize = 256 * 1024;
// A declared length is trusted this far when reserving memory for a body.
constexpr std::int64_t kMaxReserve = std::int64_t{1} << 30;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Asks for huge pages behind a large reserved body: a package of hundreds of megabytes would
// otherwise cost a page fault every 4 KiB while it arrives. Only advice; nothing depends on it.
void advise_huge_pages(std::string& body) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = begin + body.capacity();
  if (end >= first + kHugePage) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line holds no status.
int parse_status(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  const char* first = line.data() + space + 1;
  const char* last = line.data() + line.size();
  const auto [end, error] = std::from_chars(first, last, status);
  if (error != std::errc() || end - first != 3) return 0;
  return status;
}

// Where the system keeps its CAs in a hashed folder as well as in one bundle file, trusts
// them through the folder: OpenSSL then reads only the certificates a chain needs, instead of
// parsing the whole bundle (about 30 ms of processor time) for every new connection.
void use_system_ca_folder(CURL* curl) {
  const char* folder = nullptr;
  std::error_code error;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr &&
      std::filesystem::is_directory(folder, error))
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The state of one request, reached from curl's callbacks.
struct HttpTransport::Transfer {
  HttpReply& reply;
  const BodySink& sink;
  const ProgressHandler& progress;
  const std::filesystem::path& extra_ca_file;
  std::chrono::milliseconds stall;
  std::chrono::milliseconds deadline;
  std::int64_t min_rate;
  std::int64_t max_body;
  std::int64_t low_speed_bytes;
  std::chrono::milliseconds low_speed_window;
  std::int64_t received = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_byte;
  // The window of the low-speed limit now running: when it began (none before the first body
  // byte) and the body bytes received by then.
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::int64_t window_received = 0;
  std::string failure;  // a reason of our own, preferred over curl's text
  std::exception_ptr error;
  std::string location;  // the Location header of the reply being received

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->last_byte = std::chrono::steady_clock::now();
    try {
      self->take_header(std::string_view(data, size * count));
    } catch (...) {
      self->error = std::current_exception();
      return 0;
    }
    return size * count;
  }

  void take_header(std::string_view text) {
    const std::string line = Trim(text);
    if (starts_with_ignore_case(line, "HTTP/")) {
      reply = HttpReply{};
      reply.status = parse_status(line);
      reply.status_line = line;
      received = 0;
      window_start.reset();
      location.clear();
    } else if (starts_with_ignore_case(line, "Location:")) {
      location = Trim(std::string_view(line).substr(9));
    } else if (starts_with_ignore_case(line, "Transfer-Encoding:")) {
      reply.transfer_encoding = Trim(std::string_view(line).substr(18));
    } else if (starts_with_ignore_case(line, "ETag:")) {
      reply.etag = Trim(std::string_view(line).substr(5));
    } else if (starts_with_ignore_case(line, "Last-Modified:")) {
      reply.last_modified = Trim(std::string_view(line).substr(14));
    } else if (starts_with_ignore_case(line, "Content-Range:")) {
      reply.content_range = Trim(std::string_view(line).substr(14));
    } else if (starts_with_ignore_case(line, "Content-Type:")) {
      reply.content_type = Trim(std::string_view(line).substr(13));
    } else if (starts_with_ignore_case(line, "Content-Length:")) {
      const std::string value = Trim(std::string_view(line).substr(15));
      std::int64_t length = 0;
      const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
      reply.content_length =
          (failed == std::errc() && end == value.data() + value.size()) ? length : -1;
    }
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    self->last_byte = std::chrono::steady_clock::now();
    try {
      if (!self->window_start) {
        self->window_start = self->last_byte;
        self->window_received = self->received;
      }
      if (self->too_large(self->received + static_cast<std::int64_t>(bytes))) return 0;
      if (is_success(self->reply.status) && !self->sink(data, bytes)) return 0;
      self->received += static_cast<std::int64_t>(bytes);
      if (self->progress) self->progress(self->reply, self->received);
    } catch (...) {
      self->error = std::current_exception();
      return 0;
    }
    return bytes;
  }

  // True, with the reason kept, when a body of this size is more than the request allows.
  bool too_large(std::int64_t size) {
    if (max_body <= 0 || size <= max_body || !is_success(reply.status)) return false;
    failure = "Resposta maior que " + std::to_string(max_body) + " bytes";
    return true;
  }

  // The request's time limit: the deadline, plus the time a declared body needs at min_rate.
  std::chrono::milliseconds time_allowed() const {
    if (min_rate <= 0 || reply.content_length <= 0) return deadline;
    return deadline + std::chrono::milliseconds(reply.content_length * 1000 / min_rate);
  }

  // True, with the reason kept, when a low-speed window ended with too few bytes; a window
  // that ended with enough starts the next one.
  bool too_slow(std::chrono::steady_clock::time_point now) {
    if (low_speed_bytes <= 0 || !window_start || now - *window_start < low_speed_window)
      return false;
    if (received - window_received >= low_speed_bytes) {
      window_start = now;
      window_received = received;
      return false;
    }
    failure = "Menos de " + std::to_string(low_speed_bytes) + " bytes recebidos em " +
              std::to_string(low_speed_window.count()) + " ms";
    return true;
  }

  // Called by curl at least once a second, also while nothing arrives: ends a stalled transfer,
  // one too slow and one past its time limit.
  static int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    try {
      if (self->too_large(self->reply.content_length)) return 1;
      // A transfer changes nothing until it is whole, so it may end at once.
      if (stop_requested()) {
        self->failure = "Interrompido a pedido do operador";
        return 1;
      }
      if (self->deadline.count() > 0 && now - self->started >= self->time_allowed()) {
        self->failure = "Nenhuma resposta completa em " +
                        std::to_string(self->time_allowed().count() / 1000) + " s";
        return 1;
      }
      if (self->too_slow(now)) return 1;
      if (now - self->last_byte < self->stall) return 0;
      self->failure = "Nenhum dado recebido em " + std::to_string(self->stall.count()) + " ms";
    } catch (...) {
      self->error = std::current_exception();
    }
    return 1;
  }

  // Adds the extra CA file to the store that curl's OpenSSL context already holds.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto* self = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    if (X509_STORE_load_file(store, self->extra_ca_file.c_str()) == 1) return CURLE_OK;
    try {
      self->failure =
          "não foi possível carregar os certificados de " + self->extra_ca_file.string();
    } catch (...) {
      self->error = std::current_exception();
    }
    return CURLE_SSL_CACERT_BADFILE;
  }
};

void HttpTransport::CurlDeleter::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpTransport::HttpTransport() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_.reset(curl_easy_init());
}

HttpTransport::~HttpTransport() = default;

Status HttpTransport::perform(const std::string& url, const HttpSettings& settings,
                              const BodySink& sink) {
  reply_ = HttpReply{};
  CURL* curl = static_cast<CURL*>(curl_.get());
  if (curl == nullptr) return Failure{CURLE_FAILED_INIT, "curl_easy_init failed"};
  curl_easy_reset(curl);  // keeps the connection cache, drops the last request's options

  Transfer transfer{reply_,
                    sink,
                    progress_,
                    settings.extra_ca_file,
                    settings.stall_timeout,
                    settings.deadline,
                    settings.min_rate,
                    settings.max_body,
                    settings.low_speed_bytes,
                    settings.low_speed_window,
                    0,
                    std::chrono::steady_clock::now(),
                    std::chrono::steady_clock::now(),
                    std::nullopt,
                    0,
                    "",
                    nullptr,
                    ""};
  char error_text[CURL_ERROR_SIZE] = "";
  curl_slist* headers = nullptr;
  for (const std::string& header : settings.headers)
    headers = curl_slist_append(headers, header.c_str());
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      headers, &curl_slist_free_all);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (headers_only_) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A transfer begun over TLS never goes on without it: a redirect to plain HTTP would hand
  // over a package or a script that anyone on the way could have changed.
  const bool secure = starts_with_ignore_case(url, "https:");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.max_redirects);
  // The URL arrives encoded exactly as it is to be sent; curl must not rewrite its path.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_2);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  use_system_ca_folder(curl);
  if (!settings.extra_ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  // Our own stall limit rather than curl's low-speed one, which averages over five seconds.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_transfer_info);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lumetra");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(curl);
  received_total_ += transfer.received;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (code != CURLE_OK) {
    std::string text = transfer.failure;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && reply_.status / 100 == 3)
      text = "Redirecionamento de HTTPS para " + transfer.location + " recusado";
    if (text.empty()) text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return Failure{code, text};
  }
  if (!is_success(reply_.status)) return Failure{0, reply_.status_line};
  return Status();
}

Result<std::string> HttpTransport::get(const std::string& url, const HttpSettings& settings) {
  std::string body;
  const BodySink append = [&](const char* data, std::size_t size) {
    if (body.empty() && reply_.content_length > 0) {
      body.reserve(static_cast<std::size_t>(std::min(reply_.content_length, kMaxReserve)));
      advise_huge_pages(body);
    }
    body.append(data, size);
    return true;
  };
  if (Status done = perform(url, settings, append); !done.ok()) return done.failure();
  return body;
}

Result<HttpReply> HttpTransport::head(const std::string& url, const HttpSettings& settings) {
  headers_only_ = true;
  const Status done = perform(url, settings, [](const char*, std::size_t) { return true; });
  headers_only_ = false;
  if (!done.ok()) return done.failure();
  return reply_;
}

Status HttpTransport::get_streamed(const std::string& url, const HttpSettings& settings,
                                   const BodySink& sink) {
  return perform(url, settings, sink);
}

Status HttpTransport::get_to_file(const std::string& url, const HttpSettings& settings,
                                  const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileCloser> out;
  bool created = false;
  std::string write_failure;
  const auto fail_io = [&](const char* what) {
    write_failure = file_error_text(what, file, errno);
    return false;
  };
  const BodySink write = [&](const char* data, std::size_t size) {
    if (!out) {
      out.reset(std::fopen(file.c_str(), "wb"));
      if (!out) return fail_io("não foi possível criar");
      created = true;
    }
    if (std::fwrite(data, 1, size, out.get()) != size) return fail_io("não foi possível gravar");
    return true;
  };
  const auto remove_created = [&] {
    out.reset();
    std::error_code ignored;
    if (created) std::filesystem::remove(file, ignored);
  };
  Status done;
  try {
    done = perform(url, settings, write);
  } catch (...) {  // from the progress handler
    remove_created();
    throw;
  }
  if (done.ok() && !out) {
    out.reset(std::fopen(file.c_str(), "wb"));  // an empty body still makes the file
    created = out != nullptr;
    if (!created) fail_io("não foi possível criar");
  }
  // On the disk before the caller renames it over the file it replaces: a power cut must not
  // leave an empty file where a whole one was.
  if (done.ok() && out && write_failure.empty() &&
      (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0))
    fail_io("não foi possível gravar no disco");
  if (out && std::fclose(out.release()) != 0 && write_failure.empty())
    fail_io("não foi possível gravar");
  if (!write_failure.empty()) done = Failure{CURLE_WRITE_ERROR, write_failure};
  if (!done.ok()) remove_created();
  return done;
}

bool is_certificate_failure(const Failure& failure) {
  return failure.code == CURLE_PEER_FAILED_VERIFICATION || failure.code == CURLE_SSL_CACERT_BADFILE;
}

}  // namespace lumetra
