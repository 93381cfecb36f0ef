// Tests of TApiQuelmar against the stand-in update server over real TLS: the sample
// publication for the regular replies, /echo/ to see what was sent, /reply/<name>/ for
// canned bad replies and /fault/<kind>/ for broken transfers.
#include "updateserver/api_quelmar.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "config/custom_config.h"
#include "support/error_text.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/update_log.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

// The text every connection failure puts first in LastMessage. Tests check that a message starts
// with it using rfind(kConnectionError, 0) == 0, or they append a status line or reason to it to
// match the whole message.
constexpr const char* kConnectionError = "Erro de conexão no servidor\r\n";

// The value of an answered request; a failed one fails the test with its line.
template <typename T>
T answer(ServerReply<T> reply) {
  // On failure, failure() goes into the test report. A failed reply yields a default T (empty
  // text, false, no rows), so the caller's own comparison fails too instead of reading a value
  // that is not there.
  EXPECT_TRUE(reply.ok()) << reply.failure();
  return reply.ok() ? std::move(reply).value() : T();
}

// The line of a failed request; empty (and a failed test) for an answered one.
template <typename T>
std::string failure_of(const ServerReply<T>& reply) {
  // EXPECT rather than ASSERT, so a reply that was answered is reported and the caller's
  // comparison of the returned text still runs.
  EXPECT_FALSE(reply.ok());
  return reply.failure();
}

class TApiQuelmarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp ends the test before its body runs, so a missing fixture counts as a failure
    // rather than a skip.
    const auto found = testing::find_stand_in_server();
    ASSERT_TRUE(found) << "the stand-in update server (CTest fixture update_server) is not running";
    server_ = *found;
    setenv("LUMETRA_PAGE_PAUSE_MS", "0", 1);
    // Environment variables outlive a test within the process. Clearing this one means only the
    // settings file names a CA, even after AnUntrustedCertificateIsAConnectionError sets it.
    unsetenv("LUMETRA_CA_BUNDLE");
    // The settings file must exist before Init_Config reads the folder below.
    use_base(server_.api());
    // Config is global. It is reset here and in TearDown so that no test sees another test's
    // profile.
    Config.reset();
    ASSERT_TRUE(Init_Config(folder_.path().string() + "/", false, reporter_));
  }
  void TearDown() override { Config.reset(); }

  // The settings file is read at every request, so a test may point the client elsewhere.
  void use_base(const std::string& base, bool trust_ca = true) {
    // When trust_ca is false, the settings name an empty CA path.
    testing::write_server_settings(folder_.path(), base,
                                   trust_ca ? server_.ca_file : std::filesystem::path());
  }
  // Canned replies live under origin/reply/<name>/, and the request path follows the name. For
  // example, use_canned("created") makes maxVersao ask for origin +
  // "/reply/created/update/maxversao".
  void use_canned(const std::string& name) { use_base(server_.origin + "/reply/" + name + "/"); }
  // Reads a file of the fixture's publication folder, to compare it byte for byte with what the
  // client received.
  std::string published(const std::string& path) const {
    return testing::read_whole_file(server_.publication / path);
  }

  testing::StandInServer server_;
  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  // The second value, 1 s, matches the "Nenhum dado recebido em 1000 ms" that the stall case
  // expects.
  TApiQuelmar api_{ApiTimeouts{std::chrono::seconds(5), std::chrono::seconds(1)}};
};

// ---- the sample publication ----

TEST_F(TApiQuelmarTest, ReadsTheVersionChain) {
  EXPECT_TRUE(answer(api_.UpdateActive()));
  EXPECT_EQ(answer(api_.maxVersao()), "1.2.8.0");
  EXPECT_EQ(answer(api_.nextVersao("1.2.5.0")), "1.2.6.0");
  EXPECT_EQ(answer(api_.nextVersao("1.2.6.0")), "1.2.7.0");
  // After an answered request, LastCode is 200 and LastMessage is empty.
  EXPECT_EQ(api_.LastCode(), 200);
  EXPECT_EQ(api_.LastMessage(), "");
  // No version after the newest: a 200 reply without "versao".
  EXPECT_EQ(answer(api_.nextVersao("1.2.8.0")), "");
  EXPECT_EQ(api_.LastCode(), 200);
}

TEST_F(TApiQuelmarTest, ReadsAVersionsScripts) {
  // scriptInicial must equal the published file. scriptFinal is compared with fixed text that ends
  // in "^\n".
  EXPECT_EQ(answer(api_.scriptInicial("1.2.7.0")), published("banco/1.2.7.0/inicial.sql"));
  EXPECT_EQ(answer(api_.scriptFinal("1.2.7.0")), "UPDATE tbl_versao SET versao = '1.2.7.0'^\n");
  const JsonValue list = answer(api_.scriptList("1.2.7.0"));
  // ASSERT, so at(1) and at(2) below are never reached on a shorter list.
  ASSERT_EQ(list.size(), 3u);
  // Escaped by the server, so the non-ASCII name arrives intact.
  EXPECT_NE(list.at(1).get("comando").as_string().find("`observação`"), std::string::npos);
  EXPECT_EQ(list.at(2).get("seq").as_string(), "3");
}

TEST_F(TApiQuelmarTest, ModulesDecodesTheBase64Script) {
  // The decoded script must equal the published modulos.sql exactly.
  const std::string script = answer(api_.Modules("REG-1"));
  EXPECT_EQ(api_.LastCode(), 200);
  EXPECT_EQ(script, published("modulos.sql"));
}

TEST_F(TApiQuelmarTest, DownloadControleTakesTheRowsOfEveryPage) {
  std::size_t rows = 0;
  std::vector<bool> more;
  // Pages 1 to 3 are asked in turn. more_pages is true, true, false, and the rows of all three
  // pages add up to 14.
  for (std::int32_t page = 1; page <= 3; ++page) {
    const TApiQuelmar::ControlPage data =
        answer(api_.DownloadControle("REG-1", "1.2.8.0", "menudef", page));
    more.push_back(data.more_pages);
    rows += data.rows.size();
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(rows, 14u);  // the last page's rows included

  // scriptControle hands back the page as JSON, where "morepages" is a JSON boolean.
  const JsonValue first = answer(api_.scriptControle("REG-1", "1.2.8.0", "menudef", 1));
  EXPECT_TRUE(first.get("morepages").as_bool());
}

TEST_F(TApiQuelmarTest, AtualizadoReportsTheVersionReached) {
  // A registro with spaces around it still counts as up to date.
  EXPECT_TRUE(api_.Atualizado(" REG-1 ", "1.2.8.0"));
  EXPECT_EQ(api_.LastCode(), 200);

  // A version made only of blanks is refused with a message of the client's own.
  EXPECT_FALSE(api_.Atualizado("REG-1", " \t"));
  EXPECT_EQ(api_.LastMessage(), "Informe o registro/versão atual");
}

TEST_F(TApiQuelmarTest, ReadsTheSelfUpdateManifest) {
  const JsonValue manifest = answer(api_.ManifestoLumetra("stable"));
  ASSERT_TRUE(manifest.is_object());
  const JsonValue artifact = manifest.get("artifacts").at(0);
  EXPECT_EQ(artifact.get("name").as_string(), "lumetra.zip");
  // The manifest's declared size equals the byte length of the published zip.
  EXPECT_EQ(artifact.get("size").as_int64(),
            static_cast<std::int64_t>(published("arquivos/lumetra/lumetra.zip").size()));
  // VersaoLumetra gives the same version that the manifest holds.
  EXPECT_EQ(answer(api_.VersaoLumetra()), manifest.get("version").as_string());

  // An unknown channel gets a 404. The failure line names the request and the status line on one
  // line, while LastMessage keeps the CRLF form.
  EXPECT_EQ(failure_of(api_.ManifestoLumetra("beta")),
            "Falha na requisição ao servidor de atualização "
            "(update/lumetra/manifest?channel=beta): Erro de conexão no servidor "
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), std::string(kConnectionError) + "HTTP/1.1 404 Not Found\r\n");
}

TEST_F(TApiQuelmarTest, ListsTheEssentialFilesThatDownloadThenFetches) {
  // Type "64" lists six files. Each is fetched by its "path", and its length must equal its
  // "file_size".
  const JsonValue list = answer(api_.List("64"));
  ASSERT_EQ(list.size(), 6u);
  for (const JsonValue& file : list.elements()) {
    SCOPED_TRACE(file.get("name").as_string());
    const std::string content = answer(api_.Download(file.get("path").as_string()));
    EXPECT_EQ(api_.LastCode(), 200);
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), file.get("file_size").as_int64());
  }
}

TEST_F(TApiQuelmarTest, DownloadReturnsThePublishedBytes) {
  EXPECT_EQ(answer(api_.Download("schemas/nfe.zip")), published("arquivos/schemas/nfe.zip"));
  EXPECT_EQ(api_.LastCode(), 200);

  testing::TempFolder target;
  // DownloadToFile writes the bytes to the path it is given.
  EXPECT_TRUE(api_.DownloadToFile("versao/1.2.8.0/Quelmar.zip", target.path() / "Quelmar.zip"));
  EXPECT_EQ(testing::read_whole_file(target.path() / "Quelmar.zip"),
            published("arquivos/versao/1.2.8.0/Quelmar.zip"));
}

TEST_F(TApiQuelmarTest, DownloadSizeIsTheDeclaredLengthOrUnknown) {
  // The declared length for a published file; -1 for one that is not published, which answers 404.
  EXPECT_EQ(api_.DownloadSize("versao/1.2.8.0/Quelmar.zip"),
            static_cast<std::int64_t>(published("arquivos/versao/1.2.8.0/Quelmar.zip").size()));
  EXPECT_EQ(api_.DownloadSize("schemas/cte.zip"), -1);
  EXPECT_EQ(api_.LastCode(), 404);
  // A 200 reply sent in chunks declares no length: the size is unknown, not 0.
  use_base(server_.origin + "/fault/chunked/");
  EXPECT_EQ(api_.DownloadSize("versao/1.2.8.0/Quelmar.zip"), -1);
  EXPECT_EQ(api_.LastCode(), 200);
}

TEST_F(TApiQuelmarTest, DownloadOfAMissingFileSays404) {
  // A download that gets a 404 reports a plain connection failure, without the status line that
  // API requests show.
  EXPECT_EQ(failure_of(api_.Download("schemas/cte.zip")),
            "Falha na requisição ao servidor de atualização (download schemas/cte.zip): "
            "Falha na conexão com o servidor");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor");

  testing::TempFolder target;
  const std::filesystem::path kept = target.path() / "cte.zip";
  // A file already at the target holds "old". A failed download must leave it as it was and leave
  // no other file behind, so the folder still holds one entry.
  std::ofstream(kept) << "old";
  EXPECT_FALSE(api_.DownloadToFile("schemas/cte.zip", kept));
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor");
  EXPECT_EQ(testing::read_whole_file(kept), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 1);
}

TEST_F(TApiQuelmarTest, DownloadWebTakesACompleteUrl) {
  // DownloadWeb fetches the URL as given, not relative to the settings' base.
  EXPECT_EQ(api_.DownloadWeb(server_.origin + "/desktop/Quelmar.ini"),
            published("desktop/Quelmar.ini"));
  EXPECT_EQ(api_.LastCode(), 200);

  api_.DownloadWeb(server_.origin + "/desktop/nao.dll");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), "HTTP/1.1 404 Not Found");

  // Without any reply there is no status line to show; the connection error stays.
  api_.DownloadWeb("https://127.0.0.1:1/desktop/Quelmar.ini");
  EXPECT_EQ(api_.LastCode(), 0);
  EXPECT_EQ(api_.LastMessage().rfind(kConnectionError, 0), 0u) << api_.LastMessage();
}

TEST_F(TApiQuelmarTest, NcmOperationsReadThePublishedTable) {
  // The published NCM table for SP has two pages, and page 1 holds three rows.
  EXPECT_TRUE(api_.NCMNeedUpdate("SP", "1.2.8.0", "REG-1"));
  EXPECT_EQ(api_.LastMessage(), "Download de dados");
  std::string message;
  int pages = 0;
  EXPECT_TRUE(api_.NCMTotalPages("SP", message, pages, "REG-1"));
  EXPECT_EQ(message, "Conectado");
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(api_.DownloadNCM("SP", 1, message, "REG-1").get("data").size(), 3u);
  EXPECT_EQ(message, "Download de dados");
  EXPECT_TRUE(api_.NCMComandosFinais("SP", message, "REG-1").get("data").is_array());

  // Page 9 lies past the two published pages. The reply is an object, not data, and both the
  // out-message and LastMessage report a connection failure.
  const JsonValue missing = api_.DownloadNCM("SP", 9, message, "REG-1");
  EXPECT_TRUE(missing.is_object());
  EXPECT_EQ(message, "Falha na conexão com o servidor");
  EXPECT_EQ(api_.LastMessage(), message);

  // Under a base with an unknown path segment, NCMNeedUpdate still gives true, and the 404 shows
  // only in LastMessage.
  use_base(server_.api() + "nada/");
  EXPECT_TRUE(api_.NCMNeedUpdate("SP", "1.2.8.0", "REG-1"));
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor - 404");
}

// ---- what goes on the wire ----

TEST_F(TApiQuelmarTest, BuildsEachRequestFromTheBaseAddress) {
  // /echo/ answers with the target it received, so maxVersao returns the request target as its
  // version.
  use_base(server_.origin + "/echo/api/V1/");
  EXPECT_EQ(answer(api_.maxVersao()), "/echo/api/V1/update/maxversao");
  // A version with spaces passes the blank test and is sent with them.
  EXPECT_EQ(answer(api_.nextVersao(" 1.2.7.0 ")),
            "/echo/api/V1/update/nextversao?versaoatual=%201.2.7.0%20");
  EXPECT_EQ(answer(api_.scriptInicial("1.2.7.0")),
            "/echo/api/V1/update/scriptinicial?versao=1.2.7.0");
  // Requests that return JSON get an echo object, and its "target" holds the request target.
  EXPECT_EQ(answer(api_.scriptControle("R 1", "1.2.8.0", "menudef", 2)).get("target").as_string(),
            "/echo/api/V1/update/"
            "scriptcontrole?registro=R%201&versao=1.2.8.0&tabela=menudef&current_page=2");
  EXPECT_EQ(answer(api_.ManifestoLumetra("stable")).get("target").as_string(),
            "/echo/api/V1/update/lumetra/manifest?channel=stable");

  // Without its trailing "/", the base's last segment and the path run together.
  use_base(server_.origin + "/echo/api/V1");
  EXPECT_EQ(answer(api_.maxVersao()), "/echo/api/V1update/maxversao");
}

TEST_F(TApiQuelmarTest, DownloadSendsTheFixedRegistroAndAFinalAmpersand) {
  use_base(server_.origin + "/echo/api/V1/");
  // Download returns the raw body, which is the echo's JSON here, so it is parsed to read
  // "target".
  const auto target = [&](const std::string& file) {
    return JsonValue::parse(answer(api_.Download(file))).get("target").as_string();
  };
  // Every download sends the same fixed registro value, whatever the test passes.
  const std::string prefix =
      "/echo/api/V1/download?registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43&filename=";
  EXPECT_EQ(target("schemas/nfe.zip"), prefix + "schemas/nfe.zip&");
  // A space becomes %20 and "#" becomes %23, while "&", "=" and "+" are sent as they are.
  EXPECT_EQ(target("meu arquivo.zip"), prefix + "meu%20arquivo.zip&");
  EXPECT_EQ(target("a&b=c+d#e"), prefix + "a&b=c+d%23e&");  // "&" and "=" split the query
}

TEST_F(TApiQuelmarTest, SendsTheJsonHeaderFields) {
  use_base(server_.origin + "/echo/api/V1/");
  const JsonValue echo = answer(api_.ManifestoLumetra("stable"));
  // The echo reports the header fields the client sent. Authorization is sent empty.
  EXPECT_EQ(echo.get("content_type").as_string(), "application/json");
  EXPECT_EQ(echo.get("content_encoding").as_string(), "utf-8");
  EXPECT_EQ(echo.get("authorization").as_string(), "");
}

TEST_F(TApiQuelmarTest, NcmQueriesLeaveOutBlankPairs) {
  use_base(server_.origin + "/echo/api/V1/");
  std::string message;
  // per_page is fixed at 100, current_page comes from the argument, and every pair is followed by
  // "&".
  EXPECT_EQ(api_.DownloadNCM("SP", 3, message, "REG-1").get("target").as_string(),
            "/echo/api/V1/registroncm?registro=REG-1&estado=SP&per_page=100&current_page=3&");
  // A blank estado and an empty registro drop both pairs, leaving the path with a bare "?".
  EXPECT_EQ(api_.NCMComandosFinais(" ", message, "").get("target").as_string(),
            "/echo/api/V1/registroncm/comandosfinais?");
  // When the registro argument is empty, installation_code supplies it, so REG-DM appears.
  api_.installation_code = [] { return std::string("REG-DM"); };
  EXPECT_EQ(api_.NCMComandosFinais("RJ", message, "").get("target").as_string(),
            "/echo/api/V1/registroncm/comandosfinais?registro=REG-DM&estado=RJ&");
}

// ---- blank arguments ----

TEST_F(TApiQuelmarTest, BlankArgumentsMakeNoRequestAndKeepLastCode) {
  // LastCode is set to 404 first, so the checks below prove that refused blank-argument calls
  // leave it untouched.
  EXPECT_FALSE(api_.scriptInicial("9.9.9.9").ok());  // answered with 404
  ASSERT_EQ(api_.LastCode(), 404);
  // Nothing can be asked without a version: that is a failure, never "no version".
  EXPECT_EQ(failure_of(api_.nextVersao("")), "Informe a versão atual");
  EXPECT_EQ(api_.LastMessage(), "Informe a versão atual");
  EXPECT_EQ(failure_of(api_.scriptFinal("\t")), "Informe a versão atual");
  EXPECT_EQ(failure_of(api_.scriptList(" ")), "Informe a versão atual");
  EXPECT_EQ(api_.LastCode(), 404);

  EXPECT_EQ(failure_of(api_.Download("  ")), "Arquivo não informado");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), "Arquivo não informado");
}

// ---- replies that are not what they should be ----

TEST_F(TApiQuelmarTest, AtivoIsActiveOnlyWhenItsTextIsTrue) {
  // Of the four canned bodies, only ativo-text-true gives true. Every one is an answered 200
  // request, not a failure.
  const std::pair<const char*, bool> cases[] = {{"ativo-TRUE", false},
                                                {"ativo-1", false},
                                                {"ativo-text-true", true},
                                                {"empty-object", false}};
  for (const auto& [reply, active] : cases) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    EXPECT_EQ(answer(api_.UpdateActive()), active);
    EXPECT_EQ(api_.LastCode(), 200);
  }
}

TEST_F(TApiQuelmarTest, AnOther2xxStatusFailsWithTheBodysMensagem) {
  // 201 is 2xx but not 200, so it is a failure whose text is the body's mensagem. That text
  // becomes LastMessage, and Atualizado returns false while keeping it.
  use_canned("created");
  EXPECT_EQ(failure_of(api_.maxVersao()),
            "Falha na requisição ao servidor de atualização (update/maxversao): "
            "Versão registrada");
  EXPECT_EQ(api_.LastCode(), 201);
  EXPECT_EQ(api_.LastMessage(), "Versão registrada");
  EXPECT_FALSE(api_.Atualizado("REG-1", "1.2.8.0"));
  EXPECT_EQ(api_.LastMessage(), "Versão registrada");

  use_canned("accepted-message");
  EXPECT_FALSE(api_.ManifestoLumetra("stable").ok());
  EXPECT_EQ(api_.LastCode(), 202);
  EXPECT_EQ(api_.LastMessage(), "Canal em manutenção");

  // A 204 reply carries no body at all.
  use_canned("no-content");
  EXPECT_EQ(failure_of(api_.UpdateActive()),
            "Falha na requisição ao servidor de atualização (update/ativo): HTTP 204");
  // With no body there is no mensagem to take, so LastMessage is empty.
  EXPECT_EQ(api_.LastCode(), 204);
  EXPECT_EQ(api_.LastMessage(), "");
}

TEST_F(TApiQuelmarTest, A500ReplyGivesItsStatusLineWhateverTheBody) {
  use_canned("server-error");
  // The failure names the request and the status line, and the body is not used.
  EXPECT_EQ(failure_of(api_.scriptInicial("1.2.7.0")),
            "Falha na requisição ao servidor de atualização (update/scriptinicial?versao=1.2.7.0): "
            "Erro de conexão no servidor HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(api_.LastCode(), 500);
  EXPECT_EQ(api_.LastMessage(),
            std::string(kConnectionError) + "HTTP/1.1 500 Internal Server Error");
  // A download that gets a 500 reports the status line, unlike the plain message for a 404.
  EXPECT_FALSE(api_.Download("schemas/nfe.zip").ok());
  EXPECT_EQ(api_.LastMessage(),
            std::string(kConnectionError) + "HTTP/1.1 500 Internal Server Error");
  std::string message;
  int pages = 7;
  // NCMTotalPages fails with its own message, which ends in the HTTP code.
  EXPECT_FALSE(api_.NCMTotalPages("SP", message, pages, "REG-1"));
  EXPECT_EQ(message,
            "Resposta inesperada do servidor ao consultar total de paginas do NCM. HTTP 500");
}

TEST_F(TApiQuelmarTest, BodiesThatAreNotJsonOrOfTheWrongKindAreFailures) {
  struct Case {
    const char* reply;
    const char* detail;  // after "(<request>): "
  };
  // Each detail follows the fixed prefix that names the request.
  const Case cases[] = {
      {"not-json", "esperado um objeto JSON, recebido um texto que não é JSON"},
      {"array", "esperado um objeto JSON, recebido array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    use_canned(c.reply);
    EXPECT_EQ(failure_of(api_.maxVersao()),
              std::string("Resposta inválida do servidor de atualização (update/maxversao): ") +
                  c.detail);
    // The other request kinds must refuse these bodies too.
    EXPECT_FALSE(api_.scriptControle("R", "1.2.8.0", "menudef", 1).ok());
    EXPECT_FALSE(api_.ManifestoLumetra("stable").ok());
    EXPECT_FALSE(api_.UpdateActive().ok());
  }
  // List needs a JSON array, so even a well-formed object fails it.
  use_canned("empty-object");
  EXPECT_EQ(failure_of(api_.List("64")),
            "Resposta inválida do servidor de atualização (list?tipo=64): esperado um array JSON, "
            "recebido object");
}

TEST_F(TApiQuelmarTest, MissingDataOrComandoIsAFailure) {
  // scriptInicial must fail with the JSON reader's own error text after the request name, and
  // Modules must carry the same error.
  const std::pair<const char*, const char*> cases[] = {
      {"no-data", "Value 'data' not found"},
      {"empty-data", "List index out of bounds (0)"},
      {"no-comando", "Value 'comando' not found"},
      {"data-not-array", "Conversion from object to array is not supported"},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    EXPECT_EQ(failure_of(api_.scriptInicial("1.2.7.0")),
              std::string("Resposta inválida do servidor de atualização "
                          "(update/scriptinicial?versao=1.2.7.0): ") +
                  error);
    EXPECT_NE(failure_of(api_.Modules("R")).find(error), std::string::npos);
  }
  // Only these two bodies are checked against scriptList.
  for (const char* reply : {"no-data", "data-not-array"}) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    EXPECT_FALSE(api_.scriptList("1.2.7.0").ok());
  }
}

TEST_F(TApiQuelmarTest, MorePagesRules) {
  // The canned more-empty page reads as the last page, and last-with-rows still delivers its two
  // rows.
  use_canned("more-empty");
  EXPECT_FALSE(answer(api_.DownloadControle("R", "1.2.8.0", "menudef", 1)).more_pages);
  use_canned("last-with-rows");
  const TApiQuelmar::ControlPage last = answer(api_.DownloadControle("R", "1.2.8.0", "menudef", 1));
  EXPECT_FALSE(last.more_pages);
  EXPECT_EQ(last.rows.size(), 2u);
  // A page whose "morepages" cannot be read, or that did not come, is no page at all.
  const std::pair<const char*, const char*> failures[] = {
      {"more-missing", "Value 'morepages' not found"},
      {"more-text", "Conversion from string to boolean is not supported"},
      {"server-error", "HTTP/1.1 500 Internal Server Error"},
  };
  for (const auto& [reply, reason] : failures) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    // The table name, formdef, must appear in the failure, so the operator knows which table's
    // page failed.
    const std::string failure = failure_of(api_.DownloadControle("R", "1.2.8.0", "formdef", 2));
    EXPECT_NE(failure.find(reason), std::string::npos) << failure;
    EXPECT_NE(failure.find("formdef"), std::string::npos) << failure;
  }
}

TEST_F(TApiQuelmarTest, ANullVersaoIsNoVersion) {
  // Read as the text "null" it would send the program after versao/null/Quelmar.zip.
  use_canned("versao-null");
  // A JSON null versao gives the empty text, the same as "no version".
  EXPECT_EQ(answer(api_.maxVersao()), "");
  EXPECT_EQ(answer(api_.nextVersao("1.2.7.0")), "");
  EXPECT_EQ(answer(api_.VersaoLumetra()), "");
  EXPECT_EQ(api_.LastCode(), 200);
}

TEST_F(TApiQuelmarTest, ReplyBytesAreReadAsUtf8WhenTheyAreElseAsWindows1252) {
  // Raw UTF-8 bytes, Windows-1252 bytes and JSON escapes must all give the same text.
  use_canned("raw-utf8");
  EXPECT_EQ(answer(api_.maxVersao()), "ação");
  use_canned("raw-cp1252");
  EXPECT_EQ(answer(api_.maxVersao()), "ação");
  use_canned("escaped");
  EXPECT_EQ(answer(api_.maxVersao()), "ação");
  use_canned("first-wins");
  // The canned first-wins reply must give 1.0.0.1.
  EXPECT_EQ(answer(api_.maxVersao()), "1.0.0.1");
}

// ---- transfers that fail ----

TEST_F(TApiQuelmarTest, TransportFailuresLeaveNoValidStatus) {
  // Each base fails during transport. LastCode stays 0, except where a 302 redirect arrives. The
  // plain-http redirect's port is cut from http_origin after its last ":", and its reason is left
  // unchecked.
  const struct {
    std::string base;
    int code;
    std::string reason;  // told after the connection error's first line; empty: not checked
  } cases[] = {
      {server_.origin + "/fault/truncate/", 0, "a resposta do servidor chegou incompleta"},
      {server_.origin + "/fault/stall/", 0, "Nenhum dado recebido em 1000 ms"},
      {server_.origin + "/fault/redirect-loop/", 302,
       "o servidor redirecionou a requisição vezes demais"},
      // A package or script must not arrive over plain text.
      {server_.origin + "/fault/redirect-to/http/" +
           server_.http_origin.substr(server_.http_origin.rfind(':') + 1) + "/api/V1/",
       302, ""},
      {"https://127.0.0.1:1/api/V1/", 0,
       "o servidor recusou a conexão ou não respondeu (desligado, porta errada ou bloqueado no "
       "caminho)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    use_base(c.base);
    EXPECT_FALSE(api_.maxVersao().ok());
    EXPECT_EQ(api_.LastCode(), c.code);
    EXPECT_EQ(api_.LastMessage().rfind(kConnectionError, 0), 0u) << api_.LastMessage();
    if (!c.reason.empty()) {
      // When a reason is given, the whole message is the prefix followed by that reason.
      EXPECT_EQ(api_.LastMessage(), kConnectionError + c.reason) << api_.LastMessage();
    }
    // A download under the same base must fail as well and never record 200.
    EXPECT_FALSE(api_.Download("schemas/nfe.zip").ok());
    EXPECT_NE(api_.LastCode(), 200);
  }
}

TEST_F(TApiQuelmarTest, TheTransferLibrarysOwnTextStaysInTheUpdateLog) {
  // The update log goes into this test's folder, so read_update_log below finds it.
  const testing::ScopedUpdateLog log(folder_.path());
  use_base("https://127.0.0.1:1/api/V1/");
  EXPECT_FALSE(api_.maxVersao().ok());
  // The transfer library's own English text is kept out of LastMessage, while the update log
  // records it after its Portuguese label.
  EXPECT_EQ(api_.LastMessage().find("Failed to connect"), std::string::npos) << api_.LastMessage();
  EXPECT_NE(
      testing::read_update_log(folder_.path())
          .find(": Texto da biblioteca de transferência: Failed to connect to 127.0.0.1 port 1"),
      std::string::npos)
      << testing::read_update_log(folder_.path());
}

TEST_F(TApiQuelmarTest, AnUntrustedCertificateIsAConnectionError) {
  use_base(server_.api(), false);
  EXPECT_FALSE(api_.UpdateActive().ok());
  EXPECT_EQ(api_.LastCode(), 0);
  EXPECT_EQ(api_.LastMessage().rfind(kConnectionError, 0), 0u);
  EXPECT_NE(api_.LastMessage().find("o certificado do servidor de atualização não foi reconhecido"),
            std::string::npos)
      << api_.LastMessage();
  // The operator is told where a CA file is named.
  for (const char* hint : {"CABundle", "LUMETRA_CA_BUNDLE"})
    EXPECT_NE(api_.LastMessage().find(hint), std::string::npos) << api_.LastMessage();

  // The environment's CA file serves when the settings name none.
  setenv("LUMETRA_CA_BUNDLE", server_.ca_file.c_str(), 1);
  // With LUMETRA_CA_BUNDLE set, the same request now succeeds.
  EXPECT_TRUE(answer(api_.UpdateActive()));
}

TEST_F(TApiQuelmarTest, ProgressMovesThePartialBarForAKnownLength) {
  Progress progress(reporter_);
  // Progress is forwarded to the reporter's partial bar. A download of known length ends at 100.
  api_.forward_progress_to(progress);
  EXPECT_TRUE(api_.Download("versao/1.2.8.0/Quelmar.zip").ok());
  ASSERT_FALSE(reporter_.partial_bar.empty());
  EXPECT_EQ(reporter_.partial_bar.back(), 100);

  reporter_.partial_bar.clear();
  // A chunked reply declares no length, so the bar is never moved.
  use_base(server_.origin + "/fault/chunked/");
  EXPECT_EQ(answer(api_.maxVersao()), "1.2.3.4");
  EXPECT_TRUE(reporter_.partial_bar.empty());
}

}  // namespace
}  // namespace lumetra
