// api_quelmar.cpp: the request pattern shared by every operation and the reading of each
// endpoint's reply.
#include "updateserver/api_quelmar.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/code_page.h"
#include "common/environment.h"
#include "common/error.h"
#include "common/log.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "platform/base64.h"
#include "platform/http_reason.h"
#include "updateserver/server_address.h"
#include "updateserver/url_encoding.h"

namespace lumetra {

// The global owner through which the update operations are reached. It starts empty.
std::unique_ptr<TApiQuelmar> UpdateServer;

namespace {

constexpr const char* kOrigin = "TApiQuelmar";
constexpr const char* kConnectionError = "Erro de conexão no servidor\r\n";
constexpr const char* kVersionMissing = "Informe a versão atual";
constexpr const char* kServerUnreachable = "Falha na conexão com o servidor";
constexpr int kDefaultPagePauseMs = 3000;

// JSON is UTF-8 by its standard; a body that is not valid UTF-8 is from a server that writes
// Windows-1252, as the Quelmar programs' own server does. Both read alike for ASCII and escapes.
JsonValue parse_reply(const std::string& body) {
  return JsonValue::parse(is_valid_utf8(body) ? body : ansi_to_utf8(body));
}

// A parsed reply that must be an object; not JSON, or JSON of another kind, raises.
JsonValue reply_object(const std::string& body) { return parse_reply(body).as_object(); }

// A parsed reply of the given kind, or no value when the body is not JSON at all.
JsonValue reply_or_nothing(const std::string& body, bool want_array) {
  JsonValue reply = parse_reply(body);
  // as_array and as_object are called only for the exception they raise when the reply is of the
  // other kind. Their results are dropped.
  if (reply.present() && want_array) reply.as_array();
  if (reply.present() && !want_array) reply.as_object();
  return reply;
}

// The line of a 200 reply whose body is not what the endpoint returns.
std::string invalid_reply(const std::string& request, const std::string& detail) {
  return "Resposta inválida do servidor de atualização (" + request + "): " + detail;
}

// The pause before each control-page request; LUMETRA_PAGE_PAUSE_MS overrides it.
std::chrono::milliseconds page_pause() {
  // The pause is read from the environment on each call, so every control page takes its value
  // afresh.
  return std::chrono::milliseconds(
      whole_number_from_environment("LUMETRA_PAGE_PAUSE_MS", kDefaultPagePauseMs, 0));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

TApiQuelmar::TApiQuelmar(ApiTimeouts timeouts) : timeouts_(timeouts) {}

TApiQuelmar::~TApiQuelmar() = default;

void TApiQuelmar::set_progress_handler(HttpTransport::ProgressHandler handler) {
  FidHTTP.set_progress_handler(std::move(handler));
}

void TApiQuelmar::forward_progress_to(Progress& progress) {
  // The handler keeps a reference to progress, so progress must outlive every transfer made until
  // another handler is set.
  set_progress_handler([&progress](const HttpReply& reply, std::int64_t received) {
    progress.HTTPWork(reply.status, reply.transfer_encoding, reply.content_length, received);
  });
}

HttpSettings TApiQuelmar::settings() const {
  HttpSettings s;
  s.connect_timeout = timeouts_.connect;
  s.stall_timeout = timeouts_.stall;
  s.deadline = timeouts_.deadline;
  s.max_body = timeouts_.max_json_reply;
  s.extra_ca_file = update_server_ca_file();
  // Sent with every GET, although no request has a body.
  s.headers = {"Content-Type: application/json", "Content-Encoding: utf-8"};
  return s;
}

// File transfers take the JSON settings and add the minimum-rate and low-speed limits. The JSON
// reply cap is replaced by the caller's size limit.
HttpSettings TApiQuelmar::file_settings(std::int64_t max_size) const {
  HttpSettings s = settings();
  s.min_rate = timeouts_.download_rate;
  s.low_speed_bytes = timeouts_.low_speed_bytes;
  s.low_speed_window = timeouts_.low_speed_window;
  s.max_body = max_size;
  return s;
}

// With tls_report, an empty line follows the reason where the list of TLS parts that failed to
// load would go.
std::string TApiQuelmar::connection_error(const std::string& text, bool tls_report) const {
  std::string message = kConnectionError + text;
  // The TLS library is linked into the program, so the list of its parts that failed to
  // load, which these operations report, is always empty.
  if (tls_report) message += "\r\n";
  return message;
}

void TApiQuelmar::settle(const Status& done, bool tls_report) {
  // The status is read first: a transfer cut off after a 200 status line still shows 200, which
  // becomes FLastCode 0 below, while a 500 cut short keeps 500. On success, FLastCode is whatever
  // status came back, 404 included, and FLastMessage is left untouched.
  const int status = FidHTTP.reply().status;
  if (done.ok()) {
    FLastCode = status;
    return;
  }
  const std::string& original = done.failure().message;
  // A certificate failure gets guidance on where to name the certificate authority. Any other
  // failure is worded by transfer_reason.
  const std::string reason =
      is_certificate_failure(done.failure())
          ? "o certificado do servidor de atualização não foi reconhecido: informe a autoridade"
            " certificadora em CABundle, na seção [Sistema] do Quelmar.ini, ou na variável"
            " LUMETRA_CA_BUNDLE"
          : transfer_reason(done.failure());
  // The operator reads the reason in Portuguese; the library's own words stay in the update
  // log for whoever looks deeper.
  if (reason != original) AppendUpdateLog("Texto da biblioteca de transferência: " + original);
  FLastMessage = connection_error(reason, tls_report);
  WriteLogEntry(kOrigin, FLastMessage, ltError, false);
  // A transfer that broke off after a 2xx status line is no reply a caller may use.
  FLastCode = (status >= 200 && status <= 299) ? 0 : status;
}

std::string TApiQuelmar::request(const std::string& path_and_query, bool tls_report) {
  // The base and path are joined first and the whole URL is percent-encoded after, so callers pass
  // query values as raw text.
  const std::string url = percent_encode_url(update_server_base() + path_and_query);
  Result<std::string> body = FidHTTP.get(url, settings());
  // On failure the body is empty. Callers tell success apart by FLastCode, not by the text.
  settle(body.ok() ? Status() : Status(body.failure()), tls_report);
  return body.ok() ? std::move(body).value() : std::string();
}

std::string TApiQuelmar::request(const std::string& path_and_query, const HttpSettings& settings) {
  const std::string url = percent_encode_url(update_server_base() + path_and_query);
  Result<std::string> body = FidHTTP.get(url, settings);
  settle(body.ok() ? Status() : Status(body.failure()), false);
  return body.ok() ? std::move(body).value() : std::string();
}

bool TApiQuelmar::request_to_file(const std::string& path_and_query,
                                  const std::filesystem::path& file) {
  const std::string url = percent_encode_url(update_server_base() + path_and_query);
  const Status done = FidHTTP.get_to_file(url, file_settings(), file);
  settle(done, false);
  return done.ok();
}

// FLastMessage is replaced only when the body is a JSON object holding "mensagem", or the fallback
// member when one is given. Otherwise the message left by settle, or the cleared one, stays.
void TApiQuelmar::take_error_message(const std::string& body, const char* fallback_member) {
  const JsonValue reply = parse_reply(body);
  if (!reply.is_object()) return;
  JsonValue message = reply.find("mensagem");
  if (!message.present() && fallback_member != nullptr) message = reply.find(fallback_member);
  if (message.present()) FLastMessage = message.text();
}

std::string TApiQuelmar::request_failure(const std::string& path_and_query) const {
  std::string reason = Trim(FLastMessage);
  // Each CRLF becomes a space, so the whole failure fits one line. For example, "Erro de conexão
  // no servidor\r\nTimeout" becomes "Erro de conexão no servidor Timeout". An empty message gives
  // "HTTP 500" for a 500 reply.
  for (std::size_t at = reason.find("\r\n"); at != std::string::npos; at = reason.find("\r\n"))
    reason.replace(at, 2, " ");
  if (reason.empty()) reason = "HTTP " + std::to_string(FLastCode);
  return "Falha na requisição ao servidor de atualização (" + path_and_query + "): " + reason;
}

ServerReply<JsonValue> TApiQuelmar::json_reply(const std::string& path_and_query, bool want_array,
                                               bool tls_report, const char* fallback_member) {
  // Cleared so that a message left by an earlier operation is never reported for this one.
  FLastMessage.clear();
  const std::string body = request(path_and_query, tls_report);
  // A non-200 status also includes the 0 that settle leaves for a transfer cut off after a 2xx
  // status.
  if (FLastCode != 200) {
    take_error_message(body, fallback_member);
    return ServerReply<JsonValue>::failed(request_failure(path_and_query));
  }
  JsonValue reply = parse_reply(body);
  // A 200 reply of the wrong JSON kind, or not JSON at all, fails with a message naming what
  // arrived.
  if (want_array ? !reply.is_array() : !reply.is_object())
    return ServerReply<JsonValue>::failed(invalid_reply(
        path_and_query, std::string("esperado ") + (want_array ? "um array" : "um objeto") +
                            " JSON, recebido " +
                            (reply.present() ? reply.kind() : "um texto que não é JSON")));
  return ServerReply<JsonValue>::answered(std::move(reply));
}

// read uses JsonValue accessors that raise Error on a missing member or a wrong kind. Those become
// invalid-reply failures instead of leaving this method.
template <typename T, typename Read>
ServerReply<T> TApiQuelmar::read_object(const std::string& path_and_query, Read read,
                                        bool tls_report) {
  const ServerReply<JsonValue> reply = json_reply(path_and_query, false, tls_report);
  if (!reply.ok()) return ServerReply<T>::failed(reply.failure());
  try {
    return ServerReply<T>::answered(read(reply.value()));
  } catch (const Error& e) {
    return ServerReply<T>::failed(invalid_reply(path_and_query, e.what()));
  }
}

ServerReply<std::string> TApiQuelmar::first_comando(const std::string& path_and_query) {
  return read_object<std::string>(path_and_query, [](const JsonValue& reply) {
    // Only the first element of "data" is read, and only its "comando" member.
    return reply.get("data").as_array().at(0).get("comando").as_string();
  });
}

// A blank or whitespace-only version sets FLastMessage without any request. log decides whether it
// is also written to the log, which only scriptFinal asks for.
bool TApiQuelmar::blank_version(const std::string& VersaoAtual, bool log) {
  if (!Trim(VersaoAtual).empty()) return false;
  FLastMessage = kVersionMissing;
  if (log) WriteLogEntry(kOrigin, FLastMessage, ltInfo, false);
  return true;
}

// find is used rather than get, so a reply without "ativo" is still answered, and it is not true.
ServerReply<bool> TApiQuelmar::UpdateActive() {
  // Only the JSON true (or the string "true") reads as the text "true".
  return read_object<bool>(
      "update/ativo", [](const JsonValue& reply) { return reply.find("ativo").text() == "true"; });
}

namespace {

std::string versao_of(const JsonValue& reply) { return reply.find("versao").text(); }

}  // namespace

ServerReply<std::string> TApiQuelmar::maxVersao() {
  return read_object<std::string>("update/maxversao", versao_of);
}

ServerReply<std::string> TApiQuelmar::nextVersao(const std::string& VersaoAtual) {
  // The check comes before any request, so a blank version never reaches the server and FLastCode
  // keeps its value from the previous call.
  if (blank_version(VersaoAtual, false)) return ServerReply<std::string>::failed(kVersionMissing);
  return read_object<std::string>("update/nextversao?versaoatual=" + VersaoAtual, versao_of);
}

ServerReply<std::string> TApiQuelmar::scriptInicial(const std::string& VersaoAtual) {
  if (blank_version(VersaoAtual, false)) return ServerReply<std::string>::failed(kVersionMissing);
  return first_comando("update/scriptinicial?versao=" + VersaoAtual);
}

ServerReply<std::string> TApiQuelmar::scriptFinal(const std::string& VersaoAtual) {
  if (blank_version(VersaoAtual, true)) return ServerReply<std::string>::failed(kVersionMissing);
  return first_comando("update/scriptfinal?versao=" + VersaoAtual);
}

ServerReply<JsonValue> TApiQuelmar::scriptList(const std::string& VersaoAtual) {
  if (blank_version(VersaoAtual, false)) return ServerReply<JsonValue>::failed(kVersionMissing);
  return read_object<JsonValue>(
      "update/scriptlist?versao=" + VersaoAtual,
      [](const JsonValue& reply) { return reply.get("data").as_array(); });
}

ServerReply<std::string> TApiQuelmar::Modules(const std::string& ARegistro) {
  const std::string path = "update/modules?registro=" + ARegistro;
  const ServerReply<std::string> encoded = first_comando(path);
  if (!encoded.ok()) return encoded;
  // The first "comando" holds base64 text. A decoding failure is reported as an invalid reply for
  // this path.
  const Result<std::string> script = decode_base64(encoded.value());
  if (!script.ok())
    return ServerReply<std::string>::failed(invalid_reply(path, script.failure().message));
  // The decoded bytes are taken as Latin-1 and handed back as UTF-8.
  return ServerReply<std::string>::answered(latin1_to_utf8(script.value()));
}

ServerReply<JsonValue> TApiQuelmar::scriptControle(const std::string& ARegistro,
                                                   const std::string& AVersao,
                                                   const std::string& ATabela, std::int32_t APage) {
  // The values are joined untrimmed. Encoding is applied to the whole URL in request.
  return json_reply("update/scriptcontrole?registro=" + ARegistro + "&versao=" + AVersao +
                    "&tabela=" + ATabela + "&current_page=" + std::to_string(APage));
}

ServerReply<TApiQuelmar::ControlPage> TApiQuelmar::DownloadControle(const std::string& ARegistro,
                                                                    const std::string& AVersao,
                                                                    const std::string& ATabela,
                                                                    std::int32_t APage) {
  // In short slices: a stop asked for meanwhile ends the pause, and the request after it.
  const auto pause_end = std::chrono::steady_clock::now() + page_pause();
  // Each sleep is at most 100 ms, and the last one only as long as what remains; the default 3000
  // ms pause wakes about 30 times. A stop ends the wait early, but the page is still requested
  // after it.
  while (!stop_requested() && std::chrono::steady_clock::now() < pause_end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(100), pause_end - std::chrono::steady_clock::now()));
  const ServerReply<JsonValue> reply = scriptControle(ARegistro, AVersao, ATabela, APage);
  if (!reply.ok()) return ServerReply<ControlPage>::failed(reply.failure());
  try {
    ControlPage page;
    const JsonValue data = reply.value().find("data");
    // A reply without "data" leaves rows empty. A "data" of another kind raises and becomes an
    // invalid reply.
    if (data.present()) page.rows = data.as_array();
    // "morepages" must be a boolean. An empty page ends paging even when the server says there are
    // more, so a caller looping on more_pages cannot spin on empty pages.
    page.more_pages = reply.value().get("morepages").as_bool() && page.rows.size() > 0;
    return ServerReply<ControlPage>::answered(std::move(page));
  } catch (const Error& e) {
    return ServerReply<ControlPage>::failed(invalid_reply(
        "update/scriptcontrole, tabela " + ATabela + ", página " + std::to_string(APage),
        e.what()));
  }
}

bool TApiQuelmar::Atualizado(const std::string& ARegistro, const std::string& AVersao) {
  if (Trim(ARegistro).empty() || Trim(AVersao).empty()) {
    FLastMessage = "Informe o registro/versão atual";
    WriteLogEntry(kOrigin, FLastMessage, ltInfo, false);
    return false;
  }
  FLastMessage.clear();
  // The request uses the trimmed values, not the ones passed in.
  const std::string body =
      request("update/atualizado?registro=" + Trim(ARegistro) + "&versao=" + Trim(AVersao));
  // Only a 200 reply means up to date; its body is not read.
  if (FLastCode != 200) {
    take_error_message(body);
    return false;
  }
  return true;
}

ServerReply<JsonValue> TApiQuelmar::ManifestoLumetra(const std::string& AChannel) {
  // The manifest reply may carry its error text in "message" when "mensagem" is absent. Connection
  // errors get the TLS line.
  return json_reply("update/lumetra/manifest?channel=" + AChannel, false, true, "message");
}

ServerReply<std::string> TApiQuelmar::VersaoLumetra() {
  return read_object<std::string>("versaolumetra", versao_of, true);
}

namespace {

// The download query: each pair followed by "&", the last one included.
std::string download_query(const std::string& AFile) {
  // The registro sent is always kDownloadRegistro, not a caller's registration.
  return std::string("download?registro=") + kDownloadRegistro + "&filename=" + AFile + "&";
}

}  // namespace

ServerReply<std::string> TApiQuelmar::Download(const std::string& AFile, std::int64_t max_size) {
  if (Trim(AFile).empty()) {
    FLastMessage = "Arquivo não informado";
    // FLastCode is set to 404 with no request made, so the checks that callers make on 404 see
    // this case too.
    FLastCode = 404;
    return ServerReply<std::string>::failed(FLastMessage);
  }
  std::string body = request(download_query(AFile), file_settings(max_size));
  if (FLastCode == 200) return ServerReply<std::string>::answered(std::move(body));
  // A 404 is reported as the server being unreachable, whatever its body says.
  if (FLastCode == 404)
    FLastMessage = kServerUnreachable;
  else
    take_error_message(body);
  return ServerReply<std::string>::failed(request_failure("download " + AFile));
}

bool TApiQuelmar::DownloadToFile(const std::string& AFile, const std::filesystem::path& ATarget) {
  if (Trim(AFile).empty()) {
    FLastMessage = "Arquivo não informado";
    FLastCode = 404;
    return false;
  }
  // Into a file beside the target first, so the target is only ever replaced whole.
  std::filesystem::path partial = ATarget;
  // For example, target "x.zip" downloads into "x.zip.download".
  partial += ".download";
  std::error_code ignored;
  const bool received = request_to_file(download_query(AFile), partial);
  if (FLastCode == 404) FLastMessage = kServerUnreachable;
  // received only means the transfer completed. An error status such as 500 leaves its body in the
  // partial file, where its message is read before the file is removed.
  if (received && FLastCode != 200) {
    take_error_message(read_file(partial));
    std::filesystem::remove(partial, ignored);
    return false;
  }
  if (!received) return false;
  std::error_code renamed;
  // rename replaces an existing target, so the target is never seen half written.
  std::filesystem::rename(partial, ATarget, renamed);
  if (renamed) {
    std::filesystem::remove(partial, ignored);
    FLastMessage =
        "Cannot rename " + partial.string() + " to " + ATarget.string() + ": " + renamed.message();
    // The transfer itself returned 200, so FLastCode is reset to 0 for callers that test for 200
    // to see the failure.
    FLastCode = 0;
    return false;
  }
  return true;
}

std::int64_t TApiQuelmar::DownloadSize(const std::string& AFile) {
  if (Trim(AFile).empty()) {
    FLastMessage = "Arquivo não informado";
    FLastCode = 404;
    return -1;
  }
  const std::string url = percent_encode_url(update_server_base() + download_query(AFile));
  Result<HttpReply> reply = FidHTTP.head(url, settings());
  settle(reply.ok() ? Status() : Status(reply.failure()), false);
  if (FLastCode == 404) FLastMessage = kServerUnreachable;
  // Gives -1 on any failed transfer or status other than 200. Otherwise it gives the length the
  // server announced in reply to the HEAD request.
  return reply.ok() && FLastCode == 200 ? reply.value().content_length : -1;
}

bool TApiQuelmar::download_streamed(const std::string& AFile,
                                    const std::vector<std::string>& extra_headers,
                                    const HttpTransport::BodySink& sink) {
  if (Trim(AFile).empty()) {
    FLastMessage = "Arquivo não informado";
    FLastCode = 404;
    return false;
  }
  HttpSettings with_headers = file_settings();
  // The caller's headers, such as a Range header, are added after the ones from settings.
  with_headers.headers.insert(with_headers.headers.end(), extra_headers.begin(),
                              extra_headers.end());
  std::string other_body;
  // The sink checks the status of the reply being received. Only 200 and 206 (partial content)
  // reach the caller's sink, whose false result can stop the transfer. Other bodies are collected
  // here so their error message can be read.
  const HttpTransport::BodySink route = [&](const char* data, std::size_t size) {
    const int status = FidHTTP.reply().status;
    if (status == 200 || status == 206) return sink(data, size);
    other_body.append(data, size);
    return true;
  };
  const std::string url = percent_encode_url(update_server_base() + download_query(AFile));
  const Status done = FidHTTP.get_streamed(url, with_headers, route);
  settle(done, false);
  if (FLastCode == 404) FLastMessage = kServerUnreachable;
  if (done.ok() && FLastCode != 200 && FLastCode != 206) {
    take_error_message(other_body);
    return false;
  }
  return done.ok();
}

std::string TApiQuelmar::DownloadWeb(const std::string& ARemoteFile) {
  // ARemoteFile is a full URL. It is neither joined with the update server base nor
  // percent-encoded.
  Result<std::string> body = FidHTTP.get(ARemoteFile, file_settings());
  settle(body.ok() ? Status() : Status(body.failure()), false);
  // Without any reply there is no status line; the connection error stays the message.
  if (FLastCode != 200 && FLastCode != 0) FLastMessage = FidHTTP.reply().status_line;
  return body.ok() ? std::move(body).value() : std::string();
}

ServerReply<JsonValue> TApiQuelmar::List(const std::string& Sistema) {
  // This endpoint must answer with a JSON array.
  return json_reply("list?tipo=" + Sistema, true);
}

// ---- tax-code (NCM) table operations ----

namespace {

std::string unexpected_reply(const std::string& action, int status) {
  return "Resposta inesperada do servidor ao " + action + " do NCM. HTTP " + std::to_string(status);
}

void log_ncm(const std::string& text) { WriteLogEntry(kOrigin, text, ltInfo, false); }

}  // namespace

std::string TApiQuelmar::ncm_registro(const std::string& ARegistro) const {
  // A non-blank registro is kept as given, untrimmed. A blank one is replaced by installation_code
  // only when that callable is set.
  if (!Trim(ARegistro).empty() || !installation_code) return ARegistro;
  return installation_code();
}

std::string TApiQuelmar::ncm_query(
    std::initializer_list<std::pair<const char*, std::string>> pairs) const {
  std::string query;
  for (const auto& [key, value] : pairs) {
    const std::string_view name(key);
    // registro, estado and versaoatual are left out when blank; other pairs are always sent. For
    // example, {registro:"", estado:"SP"} gives "estado=SP&", which ends with "&".
    const bool optional = name == "registro" || name == "estado" || name == "versaoatual";
    if (optional && Trim(value).empty()) continue;
    query += std::string(name) + "=" + value + "&";
  }
  return query;
}

std::string TApiQuelmar::ncm_failure(const std::string& name, const std::string& body,
                                     const std::string& not_found, const std::string& unexpected) {
  // The whole reply body is logged at error level before the message is chosen.
  WriteLogEntry(kOrigin, "[NCM] " + name + " body=" + body, ltError, false);
  FLastMessage = not_found;
  // A 404 keeps the not_found text. Other statuses take "mensagem" from a JSON object body, or
  // else the unexpected text with its HTTP code.
  if (FLastCode != 404) {
    const JsonValue reply = parse_reply(body);
    const JsonValue message = reply.is_object() ? reply.find("mensagem") : JsonValue();
    FLastMessage = message.present() ? message.text() : unexpected;
  }
  return FLastMessage;
}

bool TApiQuelmar::NCMNeedUpdate(const std::string& AEstado, const std::string& AVersao,
                                const std::string& ARegistro) {
  const std::string registro = ncm_registro(ARegistro);
  FLastMessage.clear();
  log_ncm("[NCM] needupdate servidor=" + update_server_base() + " estado=" + AEstado +
          " versao=" + AVersao + " registro=" + registro);
  const std::string body =
      request("registroncm/needupdate?" +
              ncm_query({{"registro", registro}, {"estado", AEstado}, {"versaoatual", AVersao}}));
  log_ncm("[NCM] needupdate response=" + std::to_string(FLastCode));
  if (FLastCode != 200) {
    ncm_failure("needupdate", body, std::string(kServerUnreachable) + " - 404",
                unexpected_reply("consultar needupdate", FLastCode));
    if (FLastCode == 404) WriteLogEntry(kOrigin, FLastMessage, ltError, false);
    // On any failure an update is taken as needed.
    return true;
  }
  FLastMessage = "Download de dados";
  const JsonValue reply = parse_reply(body);
  // A 200 reply that is not JSON, or lacks "atualiza", also means an update is needed. Only an
  // explicit false says otherwise.
  if (!reply.present()) return true;
  const JsonValue atualiza = reply.as_object().find("atualiza");
  return atualiza.present() ? atualiza.as_bool() : true;
}

bool TApiQuelmar::NCMTotalPages(const std::string& AEstado, std::string& AMensagem,
                                int& ATotalPages, const std::string& ARegistro) {
  const std::string registro = ncm_registro(ARegistro);
  FLastMessage.clear();
  log_ncm("[NCM] totalpages servidor=" + update_server_base() + " estado=" + AEstado +
          " registro=" + registro + " per_page=100");
  const std::string body =
      request("registroncm/totalpages?" +
              ncm_query({{"registro", registro}, {"estado", AEstado}, {"per_page", "100"}}));
  log_ncm("[NCM] totalpages response=" + std::to_string(FLastCode));
  if (FLastCode != 200) {
    AMensagem = ncm_failure("totalpages", body, kServerUnreachable,
                            unexpected_reply("consultar total de paginas", FLastCode));
    return false;
  }
  AMensagem = "Conectado";
  // A reply that is not a JSON object raises out of this method. "total_pages" is read as its
  // text.
  const std::string total = reply_object(body).find("total_pages").text();
  ATotalPages = 0;
  const auto [end, error] = std::from_chars(total.data(), total.data() + total.size(), ATotalPages);
  // Only plain decimal digits count: "12" gives 12, while "12.0", " 12" or an empty text give 0.
  if (error != std::errc() || end != total.data() + total.size()) ATotalPages = 0;
  log_ncm("[NCM] totalpages total=" + std::to_string(ATotalPages));
  return true;
}

JsonValue TApiQuelmar::DownloadNCM(const std::string& AEstado, std::int32_t APage,
                                   std::string& AMensagem, const std::string& ARegistro) {
  const std::string registro = ncm_registro(ARegistro);
  const std::string page = std::to_string(APage);
  FLastMessage.clear();
  log_ncm("[NCM] download servidor=" + update_server_base() + " estado=" + AEstado +
          " registro=" + registro + " pagina=" + page + " per_page=100");
  const std::string body = request("registroncm?" + ncm_query({{"registro", registro},
                                                               {"estado", AEstado},
                                                               {"per_page", "100"},
                                                               {"current_page", page}}));
  log_ncm("[NCM] download pagina=" + page + " response=" + std::to_string(FLastCode));
  if (FLastCode != 200) {
    AMensagem = ncm_failure("download", body, kServerUnreachable,
                            unexpected_reply("baixar pagina " + page, FLastCode));
    // A failure returns an empty object, the same shape as a page without data. AMensagem and
    // FLastCode tell the two apart.
    return JsonValue::empty_object();
  }
  AMensagem = "Download de dados";
  // A 200 body that is not JSON returns no value, while JSON that is not an object raises.
  return reply_or_nothing(body, false);
}

JsonValue TApiQuelmar::NCMComandosFinais(const std::string& AEstado, std::string& AMensagem,
                                         const std::string& ARegistro) {
  const std::string registro = ncm_registro(ARegistro);
  FLastMessage.clear();
  log_ncm("[NCM] comandosfinais servidor=" + update_server_base() + " estado=" + AEstado +
          " registro=" + registro);
  const std::string body = request("registroncm/comandosfinais?" +
                                   ncm_query({{"registro", registro}, {"estado", AEstado}}));
  log_ncm("[NCM] comandosfinais response=" + std::to_string(FLastCode));
  if (FLastCode != 200) {
    AMensagem = ncm_failure("comandosfinais", body, kServerUnreachable,
                            unexpected_reply("consultar comandos finais", FLastCode));
    return JsonValue::empty_object();
  }
  AMensagem = "Download de dados";
  // As with DownloadNCM, a 200 body that is not JSON returns no value and any other JSON kind
  // raises.
  return reply_or_nothing(body, false);
}

}  // namespace lumetra
