// api_quelmar.h: TApiQuelmar, the program's only client of the maker's update server, and
// the global UpdateServer. Every operation is one blocking GET and throws nothing: it answers
// with the value the server gave or the request's failure (ServerReply), and leaves the reply's
// status in LastCode() (200 = success, 0 = no complete reply) and a message in LastMessage().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/progress.h"
#include "platform/http_transport.h"
#include "platform/json_reader.h"
#include "updateserver/server_reply.h"

namespace lumetra {

// The fixed installation identifier that Download sends as "registro".
inline constexpr const char* kDownloadRegistro = "7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43";

struct ApiTimeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds stall{120000};  // no byte received for this long ends a request
  // A reply, however slowly its bytes come, is whole within this; a file download gets one
  // more second for every download_rate bytes its reply declares.
  std::chrono::milliseconds deadline{180000};
  std::int64_t download_rate = 16 * 1024;
  // A file download that, once begun, receives fewer bytes than this in a window ends there,
  // whatever length its reply declares: a link too slow for a package gives up in minutes.
  std::int64_t low_speed_bytes = 64 * 1024;
  std::chrono::milliseconds low_speed_window{60000};
  // A JSON reply larger than this fails: no endpoint answers with more, and a body without end
  // must not fill the memory.
  std::int64_t max_json_reply = 64 * 1024 * 1024;
};

class TApiQuelmar {
 public:
  explicit TApiQuelmar(ApiTimeouts timeouts = {});
  ~TApiQuelmar();
  TApiQuelmar(const TApiQuelmar&) = delete;
  TApiQuelmar& operator=(const TApiQuelmar&) = delete;

  int LastCode() const { return FLastCode; }
  const std::string& LastMessage() const { return FLastMessage; }

  // Transport progress, once per received block of a reply body.
  void set_progress_handler(HttpTransport::ProgressHandler handler);
  // Binds the progress to the partial bar, as the main window's HTTPWork.
  void forward_progress_to(Progress& progress);
  // The body bytes this client received so far.
  std::int64_t bytes_received() const { return FidHTTP.received_total(); }

  // Each operation below answers with a ServerReply: the value read from a 200 reply whose
  // body is what the endpoint returns, or the failure (no reply, another status, a body of
  // another shape), with a line that names the request. LastCode() and LastMessage() still
  // describe the last request.

  // Whether updates are enabled: "ativo" reads exactly "true".
  ServerReply<bool> UpdateActive();
  // "versao"; empty when the server has none to name.
  ServerReply<std::string> maxVersao();
  ServerReply<std::string> nextVersao(const std::string& VersaoAtual);
  // "comando" of the first element of "data" (empty when the version has no such script).
  ServerReply<std::string> scriptInicial(const std::string& VersaoAtual);
  ServerReply<std::string> scriptFinal(const std::string& VersaoAtual);
  // The "data" array: the version's command list, possibly empty.
  ServerReply<JsonValue> scriptList(const std::string& VersaoAtual);
  // The module script: "comando" of the first element of "data", base64-decoded.
  ServerReply<std::string> Modules(const std::string& ARegistro);
  // The parsed reply object.
  ServerReply<JsonValue> scriptControle(const std::string& ARegistro, const std::string& AVersao,
                                        const std::string& ATabela, std::int32_t APage);
  // One page of a control-database table, after the pause between pages: its "data" rows
  // (every page's rows count, the last one's too) and whether another page is to be fetched
  // ("morepages" is true and the page had rows).
  struct ControlPage {
    JsonValue rows;
    bool more_pages = false;
  };
  ServerReply<ControlPage> DownloadControle(const std::string& ARegistro,
                                            const std::string& AVersao, const std::string& ATabela,
                                            std::int32_t APage);
  // Reports the database version an installation reached; true only for a 200 reply.
  bool Atualizado(const std::string& ARegistro, const std::string& AVersao);
  // The self-update manifest, an object.
  ServerReply<JsonValue> ManifestoLumetra(const std::string& AChannel);
  ServerReply<std::string> VersaoLumetra();
  // The published file's bytes from a 200 reply.
  // A body larger than max_size (when above 0) fails as a transfer failure.
  ServerReply<std::string> Download(const std::string& AFile, std::int64_t max_size = 0);
  // Download streamed into ATarget, with the same LastCode()/LastMessage(). ATarget is
  // replaced only by the body of a 200 reply, after it arrived whole; true then.
  bool DownloadToFile(const std::string& AFile, const std::filesystem::path& ATarget);
  // The byte size of a published file, asked for without its bytes (a HEAD request): the
  // declared length of a 200 reply; -1 otherwise (also for a 200 reply that declares none),
  // with LastCode()/LastMessage() as Download.
  std::int64_t DownloadSize(const std::string& AFile);

  // A GET of a published file with extra request headers (Range, If-Range), the body of a
  // 200 or 206 reply handed to sink as it arrives; last_reply() tells which it is. True when
  // such a reply arrived whole; LastCode()/LastMessage() as for Download otherwise.
  bool download_streamed(const std::string& AFile, const std::vector<std::string>& extra_headers,
                         const HttpTransport::BodySink& sink);
  const HttpReply& last_reply() const { return FidHTTP.reply(); }
  // A complete URL, not relative to the base address and sent as it is.
  std::string DownloadWeb(const std::string& ARemoteFile);
  // The essential-files list of an edition ("64" or "32"): an array.
  ServerReply<JsonValue> List(const std::string& Sistema);

  // Tax-code (NCM) table operations. A blank ARegistro is taken from installation_code.
  bool NCMNeedUpdate(const std::string& AEstado, const std::string& AVersao,
                     const std::string& ARegistro);
  bool NCMTotalPages(const std::string& AEstado, std::string& AMensagem, int& ATotalPages,
                     const std::string& ARegistro);
  JsonValue DownloadNCM(const std::string& AEstado, std::int32_t APage, std::string& AMensagem,
                        const std::string& ARegistro);
  JsonValue NCMComandosFinais(const std::string& AEstado, std::string& AMensagem,
                              const std::string& ARegistro);

  // Where the NCM operations find the installation code when none is given; empty until the
  // shared connection module provides one.
  std::function<std::string()> installation_code;

 private:
  // Steps 3 to 5 of every request: URL, GET, errors into FLastMessage and the log, FLastCode.
  std::string request(const std::string& path_and_query, bool tls_report = false);
  std::string request(const std::string& path_and_query, const HttpSettings& settings);
  // Steps 4 and 5 once a transfer ended.
  void settle(const Status& done, bool tls_report);
  bool request_to_file(const std::string& path_and_query, const std::filesystem::path& file);
  std::string connection_error(const std::string& text, bool tls_report) const;
  // Step 6 for statuses other than 200: the error body's "mensagem" (or fallback) when any.
  void take_error_message(const std::string& body, const char* fallback_member = nullptr);
  // The reply of a JSON endpoint: the body of a 200 reply parsed as an object (or an array),
  // or the failure, which names path_and_query.
  ServerReply<JsonValue> json_reply(const std::string& path_and_query, bool want_array = false,
                                    bool tls_report = false, const char* fallback_member = nullptr);
  // A value read from an object reply by `read`; a member it misses makes a failure too.
  template <typename T, typename Read>
  ServerReply<T> read_object(const std::string& path_and_query, Read read, bool tls_report = false);
  ServerReply<std::string> first_comando(const std::string& path_and_query);
  // A request that failed: the line that names it, with LastMessage() or the status.
  std::string request_failure(const std::string& path_and_query) const;
  bool blank_version(const std::string& VersaoAtual, bool log);
  std::string ncm_query(std::initializer_list<std::pair<const char*, std::string>> pairs) const;
  std::string ncm_registro(const std::string& ARegistro) const;
  // Logs a failed NCM reply and sets FLastMessage: not_found for 404, else the body's
  // "mensagem", else unexpected. Returns the message.
  std::string ncm_failure(const std::string& name, const std::string& body,
                          const std::string& not_found, const std::string& unexpected);
  // For the JSON endpoints.
  HttpSettings settings() const;
  // For files: no fixed bound on the size; the time allowed grows with it.
  HttpSettings file_settings(std::int64_t max_size = 0) const;

  std::string FLastMessage;
  int FLastCode = 0;
  HttpTransport FidHTTP;
  ApiTimeouts timeouts_;
};

// The one client of the run: created at start-up, never replaced, freed at the end.
extern std::unique_ptr<TApiQuelmar> UpdateServer;

}  // namespace lumetra
