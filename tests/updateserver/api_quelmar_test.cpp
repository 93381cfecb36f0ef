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
#include "support/update_server.h"

namespace lumetra {
namespace {

constexpr const char* kConnectionError = "Erro de conexão no servidor\r\n";

class TApiQuelmarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = testing::find_stand_in_server();
    ASSERT_TRUE(found) << "the stand-in update server (CTest fixture update_server) is not running";
    server_ = *found;
    setenv("LUMETRA_PAGE_PAUSE_MS", "0", 1);
    unsetenv("LUMETRA_CA_BUNDLE");
    use_base(server_.api());
    Config.reset();
    ASSERT_TRUE(Init_Config(folder_.path().string() + "/", false, reporter_));
  }
  void TearDown() override { Config.reset(); }

  // The settings file is read at every request, so a test may point the client elsewhere.
  void use_base(const std::string& base, bool trust_ca = true) {
    testing::write_server_settings(folder_.path(), base,
                                   trust_ca ? server_.ca_file : std::filesystem::path());
  }
  void use_canned(const std::string& name) { use_base(server_.origin + "/reply/" + name + "/"); }
  std::string published(const std::string& path) const {
    return testing::read_whole_file(server_.publication / path);
  }

  testing::StandInServer server_;
  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  TApiQuelmar api_{ApiTimeouts{std::chrono::seconds(5), std::chrono::seconds(1)}};
};

// ---- the sample publication ----

TEST_F(TApiQuelmarTest, ReadsTheVersionChain) {
  EXPECT_TRUE(api_.UpdateActive());
  EXPECT_EQ(api_.maxVersao(), "1.2.8.0");
  EXPECT_EQ(api_.nextVersao("1.2.5.0"), "1.2.6.0");
  EXPECT_EQ(api_.nextVersao("1.2.6.0"), "1.2.7.0");
  EXPECT_EQ(api_.LastCode(), 200);
  EXPECT_EQ(api_.LastMessage(), "");
  // No version after the newest: a 200 reply without "versao".
  EXPECT_EQ(api_.nextVersao("1.2.8.0"), "");
  EXPECT_EQ(api_.LastCode(), 200);
}

TEST_F(TApiQuelmarTest, ReadsAVersionsScripts) {
  EXPECT_EQ(api_.scriptInicial("1.2.7.0"), published("banco/1.2.7.0/inicial.sql"));
  EXPECT_EQ(api_.scriptFinal("1.2.7.0"), "UPDATE tbl_versao SET versao = '1.2.7.0'^\n");
  const JsonValue list = api_.scriptList("1.2.7.0");
  ASSERT_EQ(list.size(), 3u);
  // Escaped by the server, so the non-ASCII name arrives intact.
  EXPECT_NE(list.at(1).get("comando").as_string().find("`observação`"), std::string::npos);
  EXPECT_EQ(list.at(2).get("seq").as_string(), "3");
}

TEST_F(TApiQuelmarTest, ModulesDecodesTheBase64Script) {
  const std::string script = api_.Modules("REG-1");
  EXPECT_EQ(api_.LastCode(), 200);
  EXPECT_EQ(script, published("modulos.sql"));
}

TEST_F(TApiQuelmarTest, DownloadControleTakesTheRowsOfEveryPage) {
  std::size_t rows = 0;
  std::vector<bool> more;
  for (std::int32_t page = 1; page <= 3; ++page) {
    JsonValue data;
    more.push_back(api_.DownloadControle("REG-1", "1.2.8.0", "menudef", page, data));
    rows += data.size();
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(rows, 14u);  // the last page's rows included

  const JsonValue first = api_.scriptControle("REG-1", "1.2.8.0", "menudef", 1);
  EXPECT_TRUE(first.get("morepages").as_bool());
}

TEST_F(TApiQuelmarTest, AtualizadoReportsTheVersionReached) {
  EXPECT_TRUE(api_.Atualizado(" REG-1 ", "1.2.8.0"));
  EXPECT_EQ(api_.LastCode(), 200);

  EXPECT_FALSE(api_.Atualizado("REG-1", " \t"));
  EXPECT_EQ(api_.LastMessage(), "Informe o registro/versão atual");
}

TEST_F(TApiQuelmarTest, ReadsTheSelfUpdateManifest) {
  const JsonValue manifest = api_.ManifestoLumetra("stable");
  ASSERT_TRUE(manifest.is_object());
  const JsonValue artifact = manifest.get("artifacts").at(0);
  EXPECT_EQ(artifact.get("name").as_string(), "lumetra.zip");
  EXPECT_EQ(artifact.get("size").as_int64(),
            static_cast<std::int64_t>(published("arquivos/lumetra/lumetra.zip").size()));
  EXPECT_EQ(api_.VersaoLumetra(), manifest.get("version").as_string());

  EXPECT_FALSE(api_.ManifestoLumetra("beta").present());
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), std::string(kConnectionError) + "HTTP/1.1 404 Not Found\r\n");
}

TEST_F(TApiQuelmarTest, ListsTheEssentialFilesThatDownloadThenFetches) {
  const JsonValue list = api_.List("64");
  ASSERT_EQ(list.size(), 6u);
  for (const JsonValue& file : list.elements()) {
    SCOPED_TRACE(file.get("name").as_string());
    const std::string content = api_.Download(file.get("path").as_string());
    EXPECT_EQ(api_.LastCode(), 200);
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), file.get("file_size").as_int64());
  }
}

TEST_F(TApiQuelmarTest, DownloadReturnsThePublishedBytes) {
  EXPECT_EQ(api_.Download("schemas/nfe.zip"), published("arquivos/schemas/nfe.zip"));
  EXPECT_EQ(api_.LastCode(), 200);

  testing::TempFolder target;
  EXPECT_TRUE(api_.DownloadToFile("versao/1.2.8.0/Quelmar.zip", target.path() / "Quelmar.zip"));
  EXPECT_EQ(testing::read_whole_file(target.path() / "Quelmar.zip"),
            published("arquivos/versao/1.2.8.0/Quelmar.zip"));
}

TEST_F(TApiQuelmarTest, DownloadSizeIsTheDeclaredLengthOrUnknown) {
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
  const std::string content = api_.Download("schemas/cte.zip");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor");
  EXPECT_EQ(content, "");

  testing::TempFolder target;
  const std::filesystem::path kept = target.path() / "cte.zip";
  std::ofstream(kept) << "old";
  EXPECT_FALSE(api_.DownloadToFile("schemas/cte.zip", kept));
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor");
  EXPECT_EQ(testing::read_whole_file(kept), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 1);
}

TEST_F(TApiQuelmarTest, DownloadWebTakesACompleteUrl) {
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

  const JsonValue missing = api_.DownloadNCM("SP", 9, message, "REG-1");
  EXPECT_TRUE(missing.is_object());
  EXPECT_EQ(message, "Falha na conexão com o servidor");
  EXPECT_EQ(api_.LastMessage(), message);

  use_base(server_.api() + "nada/");
  EXPECT_TRUE(api_.NCMNeedUpdate("SP", "1.2.8.0", "REG-1"));
  EXPECT_EQ(api_.LastMessage(), "Falha na conexão com o servidor - 404");
}

// ---- what goes on the wire ----

TEST_F(TApiQuelmarTest, BuildsEachRequestFromTheBaseAddress) {
  use_base(server_.origin + "/echo/api/V1/");
  EXPECT_EQ(api_.maxVersao(), "/echo/api/V1/update/maxversao");
  // A version with spaces passes the blank test and is sent with them.
  EXPECT_EQ(api_.nextVersao(" 1.2.7.0 "),
            "/echo/api/V1/update/nextversao?versaoatual=%201.2.7.0%20");
  EXPECT_EQ(api_.scriptInicial("1.2.7.0"), "/echo/api/V1/update/scriptinicial?versao=1.2.7.0");
  EXPECT_EQ(api_.scriptControle("R 1", "1.2.8.0", "menudef", 2).get("target").as_string(),
            "/echo/api/V1/update/"
            "scriptcontrole?registro=R%201&versao=1.2.8.0&tabela=menudef&current_page=2");
  EXPECT_EQ(api_.ManifestoLumetra("stable").get("target").as_string(),
            "/echo/api/V1/update/lumetra/manifest?channel=stable");

  // Without its trailing "/", the base's last segment and the path run together.
  use_base(server_.origin + "/echo/api/V1");
  EXPECT_EQ(api_.maxVersao(), "/echo/api/V1update/maxversao");
}

TEST_F(TApiQuelmarTest, DownloadSendsTheFixedRegistroAndAFinalAmpersand) {
  use_base(server_.origin + "/echo/api/V1/");
  const auto target = [&](const std::string& file) {
    return JsonValue::parse(api_.Download(file)).get("target").as_string();
  };
  const std::string prefix =
      "/echo/api/V1/download?registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43&filename=";
  EXPECT_EQ(target("schemas/nfe.zip"), prefix + "schemas/nfe.zip&");
  EXPECT_EQ(target("meu arquivo.zip"), prefix + "meu%20arquivo.zip&");
  EXPECT_EQ(target("a&b=c+d#e"), prefix + "a&b=c+d%23e&");  // "&" and "=" split the query
}

TEST_F(TApiQuelmarTest, SendsTheJsonHeaderFields) {
  use_base(server_.origin + "/echo/api/V1/");
  const JsonValue echo = api_.ManifestoLumetra("stable");
  EXPECT_EQ(echo.get("content_type").as_string(), "application/json");
  EXPECT_EQ(echo.get("content_encoding").as_string(), "utf-8");
  EXPECT_EQ(echo.get("authorization").as_string(), "");
}

TEST_F(TApiQuelmarTest, NcmQueriesLeaveOutBlankPairs) {
  use_base(server_.origin + "/echo/api/V1/");
  std::string message;
  EXPECT_EQ(api_.DownloadNCM("SP", 3, message, "REG-1").get("target").as_string(),
            "/echo/api/V1/registroncm?registro=REG-1&estado=SP&per_page=100&current_page=3&");
  EXPECT_EQ(api_.NCMComandosFinais(" ", message, "").get("target").as_string(),
            "/echo/api/V1/registroncm/comandosfinais?");
  api_.installation_code = [] { return std::string("REG-DM"); };
  EXPECT_EQ(api_.NCMComandosFinais("RJ", message, "").get("target").as_string(),
            "/echo/api/V1/registroncm/comandosfinais?registro=REG-DM&estado=RJ&");
}

// ---- blank arguments ----

TEST_F(TApiQuelmarTest, BlankArgumentsMakeNoRequestAndKeepLastCode) {
  api_.scriptInicial("9.9.9.9");  // answered with 404
  ASSERT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.nextVersao(""), "");
  EXPECT_EQ(api_.LastMessage(), "Informe a versão atual");
  EXPECT_EQ(api_.scriptFinal("\t"), "");
  const JsonValue list = api_.scriptList(" ");
  EXPECT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(api_.LastCode(), 404);

  EXPECT_EQ(api_.Download("  "), "");
  EXPECT_EQ(api_.LastCode(), 404);
  EXPECT_EQ(api_.LastMessage(), "Arquivo não informado");
}

// ---- replies that are not what they should be ----

TEST_F(TApiQuelmarTest, AtivoIsActiveOnlyWhenItsTextIsTrue) {
  const std::pair<const char*, bool> cases[] = {{"ativo-TRUE", false},
                                                {"ativo-1", false},
                                                {"ativo-text-true", true},
                                                {"empty-object", false}};
  for (const auto& [reply, active] : cases) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    EXPECT_EQ(api_.UpdateActive(), active);
    EXPECT_EQ(api_.LastCode(), 200);
  }
}

TEST_F(TApiQuelmarTest, AnOther2xxStatusTakesTheBodysMensagem) {
  use_canned("created");
  EXPECT_EQ(api_.maxVersao(), "");
  EXPECT_EQ(api_.LastCode(), 201);
  EXPECT_EQ(api_.LastMessage(), "Versão registrada");
  EXPECT_FALSE(api_.Atualizado("REG-1", "1.2.8.0"));
  EXPECT_EQ(api_.LastMessage(), "Versão registrada");

  use_canned("accepted-message");
  EXPECT_FALSE(api_.ManifestoLumetra("stable").present());
  EXPECT_EQ(api_.LastCode(), 202);
  EXPECT_EQ(api_.LastMessage(), "Canal em manutenção");

  // A 204 reply carries no body at all.
  use_canned("no-content");
  EXPECT_FALSE(api_.UpdateActive());
  EXPECT_EQ(api_.LastCode(), 204);
  EXPECT_EQ(api_.LastMessage(), "");
}

TEST_F(TApiQuelmarTest, A500ReplyGivesItsStatusLineWhateverTheBody) {
  use_canned("server-error");
  EXPECT_EQ(api_.scriptInicial("1.2.7.0"), "");
  EXPECT_EQ(api_.LastCode(), 500);
  EXPECT_EQ(api_.LastMessage(),
            std::string(kConnectionError) + "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(api_.Download("schemas/nfe.zip"), "");
  EXPECT_EQ(api_.LastMessage(),
            std::string(kConnectionError) + "HTTP/1.1 500 Internal Server Error");
  std::string message;
  int pages = 7;
  EXPECT_FALSE(api_.NCMTotalPages("SP", message, pages, "REG-1"));
  EXPECT_EQ(message,
            "Resposta inesperada do servidor ao consultar total de paginas do NCM. HTTP 500");
}

TEST_F(TApiQuelmarTest, BodiesThatAreNotJsonOrOfTheWrongKind) {
  use_canned("not-json");
  EXPECT_FALSE(api_.scriptControle("R", "1.2.8.0", "menudef", 1).present());
  EXPECT_FALSE(api_.ManifestoLumetra("stable").present());
  EXPECT_FALSE(api_.List("64").present());
  EXPECT_EQ(testing::error_text([&] { api_.maxVersao(); }), "Value '' not found");

  use_canned("array");
  EXPECT_EQ(testing::error_text([&] { api_.maxVersao(); }),
            "Conversion from array to object is not supported");
  EXPECT_EQ(testing::error_text([&] { api_.scriptControle("R", "1", "menudef", 1); }),
            "Conversion from array to object is not supported");
  use_canned("empty-object");
  EXPECT_EQ(testing::error_text([&] { api_.List("64"); }),
            "Conversion from object to array is not supported");
}

TEST_F(TApiQuelmarTest, MissingDataOrComandoRaises) {
  const std::pair<const char*, const char*> cases[] = {
      {"no-data", "Value 'data' not found"},
      {"empty-data", "List index out of bounds (0)"},
      {"no-comando", "Value 'comando' not found"},
      {"data-not-array", "Conversion from object to array is not supported"},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply);
    use_canned(reply);
    EXPECT_EQ(testing::error_text([&] { api_.scriptInicial("1.2.7.0"); }), error);
    EXPECT_EQ(testing::error_text([&] { api_.Modules("R"); }), error);
  }
  // scriptList hands over no array when "data" is missing, and raises when it is not one.
  use_canned("no-data");
  EXPECT_FALSE(api_.scriptList("1.2.7.0").present());
  use_canned("data-not-array");
  EXPECT_EQ(testing::error_text([&] { api_.scriptList("1.2.7.0"); }),
            "Conversion from object to array is not supported");
}

TEST_F(TApiQuelmarTest, MorePagesRules) {
  JsonValue rows;
  use_canned("more-empty");
  EXPECT_FALSE(api_.DownloadControle("R", "1.2.8.0", "menudef", 1, rows));
  use_canned("last-with-rows");
  EXPECT_FALSE(api_.DownloadControle("R", "1.2.8.0", "menudef", 1, rows));
  EXPECT_EQ(rows.size(), 2u);
  use_canned("more-missing");
  EXPECT_EQ(testing::error_text([&] { api_.DownloadControle("R", "1", "menudef", 1, rows); }),
            "Value '' not found");
  use_canned("more-text");
  EXPECT_EQ(testing::error_text([&] { api_.DownloadControle("R", "1", "menudef", 1, rows); }),
            "Conversion from string to boolean is not supported");
  use_canned("server-error");
  EXPECT_FALSE(api_.DownloadControle("R", "1.2.8.0", "menudef", 1, rows));
  EXPECT_FALSE(rows.present());
}

TEST_F(TApiQuelmarTest, ANullVersaoIsNoVersion) {
  // Read as the text "null" it would send the program after versao/null/Quelmar.zip.
  use_canned("versao-null");
  EXPECT_EQ(api_.maxVersao(), "");
  EXPECT_EQ(api_.nextVersao("1.2.7.0"), "");
  EXPECT_EQ(api_.VersaoLumetra(), "");
  EXPECT_EQ(api_.LastCode(), 200);
}

TEST_F(TApiQuelmarTest, ReplyBytesAreReadAsUtf8WhenTheyAreElseAsWindows1252) {
  use_canned("raw-utf8");
  EXPECT_EQ(api_.maxVersao(), "ação");
  use_canned("raw-cp1252");
  EXPECT_EQ(api_.maxVersao(), "ação");
  use_canned("escaped");
  EXPECT_EQ(api_.maxVersao(), "ação");
  use_canned("first-wins");
  EXPECT_EQ(api_.maxVersao(), "1.0.0.1");
}

// ---- transfers that fail ----

TEST_F(TApiQuelmarTest, TransportFailuresLeaveNoValidStatus) {
  const std::pair<std::string, int> cases[] = {
      {server_.origin + "/fault/truncate/", 0},
      {server_.origin + "/fault/stall/", 0},
      {server_.origin + "/fault/redirect-loop/", 302},
      // A package or script must not arrive over plain text.
      {server_.origin + "/fault/redirect-to/http/" +
           server_.http_origin.substr(server_.http_origin.rfind(':') + 1) + "/api/V1/",
       302},
      {"https://127.0.0.1:1/api/V1/", 0},
  };
  for (const auto& [base, code] : cases) {
    SCOPED_TRACE(base);
    use_base(base);
    EXPECT_EQ(api_.maxVersao(), "");
    EXPECT_EQ(api_.LastCode(), code);
    EXPECT_EQ(api_.LastMessage().rfind(kConnectionError, 0), 0u) << api_.LastMessage();
    EXPECT_EQ(api_.Download("schemas/nfe.zip"), "");
    EXPECT_NE(api_.LastCode(), 200);
  }
}

TEST_F(TApiQuelmarTest, AnUntrustedCertificateIsAConnectionError) {
  use_base(server_.api(), false);
  EXPECT_FALSE(api_.UpdateActive());
  EXPECT_EQ(api_.LastCode(), 0);
  EXPECT_EQ(api_.LastMessage().rfind(kConnectionError, 0), 0u);
  EXPECT_NE(api_.LastMessage().find("certificate"), std::string::npos) << api_.LastMessage();
  // The operator is told where a CA file is named.
  for (const char* hint : {"CABundle", "LUMETRA_CA_BUNDLE"})
    EXPECT_NE(api_.LastMessage().find(hint), std::string::npos) << api_.LastMessage();

  // The environment's CA file serves when the settings name none.
  setenv("LUMETRA_CA_BUNDLE", server_.ca_file.c_str(), 1);
  EXPECT_TRUE(api_.UpdateActive());
}

TEST_F(TApiQuelmarTest, ProgressMovesThePartialBarForAKnownLength) {
  Progress progress(reporter_);
  api_.forward_progress_to(progress);
  api_.Download("versao/1.2.8.0/Quelmar.zip");
  ASSERT_FALSE(reporter_.partial_bar.empty());
  EXPECT_EQ(reporter_.partial_bar.back(), 100);

  reporter_.partial_bar.clear();
  use_base(server_.origin + "/fault/chunked/");
  EXPECT_EQ(api_.maxVersao(), "1.2.3.4");
  EXPECT_TRUE(reporter_.partial_bar.empty());
}

}  // namespace
}  // namespace lumetra
