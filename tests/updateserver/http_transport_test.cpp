// Tests of HttpTransport over real TLS against the stand-in update server.
#include "platform/http_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = testing::find_stand_in_server();
    ASSERT_TRUE(found) << "the stand-in update server (CTest fixture update_server) is not running";
    server_ = *found;
    settings_.extra_ca_file = server_.ca_file;
    settings_.connect_timeout = std::chrono::seconds(5);
    settings_.stall_timeout = std::chrono::seconds(1);
  }

  std::string download_url(const std::string& file) const {
    return server_.api() +
           "download?registro=7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43&filename=" + file + "&";
  }

  testing::StandInServer server_;
  HttpSettings settings_;
  HttpTransport transport_;
};

// A 2xx reply hands back its body, and reply() keeps the status and the status line of the request
// just made.
TEST_F(HttpTransportTest, HandsOverTheBodyOfA2xxReply) {
  const Result<std::string> body = transport_.get(server_.api() + "update/ativo", settings_);
  ASSERT_TRUE(body.ok()) << body.failure().message;
  EXPECT_EQ(body.value(), R"({"ativo":true})");
  EXPECT_EQ(transport_.reply().status, 200);
  EXPECT_EQ(transport_.reply().status_line, "HTTP/1.1 200 OK");
}

// Outside 2xx the failure message is exactly the status line, and the body is not handed over.
TEST_F(HttpTransportTest, AStatusOutside2xxFailsWithItsStatusLineAndNoBody) {
  const Result<std::string> body = transport_.get(server_.api() + "nao/existe", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.failure().message, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(transport_.reply().status, 404);
}

TEST_F(HttpTransportTest, ACertificateThatDoesNotVerifyIsATransportFailure) {
  settings_.extra_ca_file.clear();
  const Result<std::string> body = transport_.get(server_.api() + "update/ativo", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_NE(body.failure().message.find("certificate"), std::string::npos)
      << body.failure().message;
  EXPECT_EQ(transport_.reply().status, 0);
}

TEST_F(HttpTransportTest, AnUnreadableCaFileFailsTheRequest) {
  testing::TempFolder folder;
  // An empty temporary folder, so this file never exists when the transport tries to load it.
  settings_.extra_ca_file = folder.path() / "absent.pem";
  const Result<std::string> body = transport_.get(server_.api() + "update/ativo", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.failure().message,
            "não foi possível carregar os certificados de " + settings_.extra_ca_file.string());
}

// The first request takes one hop to the real endpoint. The second redirects to its own target
// every time, so it fails once the transport stops following, and reply() then holds the last 302.
TEST_F(HttpTransportTest, FollowsRedirectsButNotForever) {
  const Result<std::string> followed =
      transport_.get(server_.origin + "/fault/redirect/api/V1/update/maxversao", settings_);
  ASSERT_TRUE(followed.ok()) << followed.failure().message;
  EXPECT_EQ(followed.value(), R"({"versao":"1.2.8.0"})");

  const Result<std::string> loop =
      transport_.get(server_.origin + "/fault/redirect-loop/x", settings_);
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.failure().message.find("redirects"), std::string::npos) << loop.failure().message;
  EXPECT_EQ(transport_.reply().status, 302);
}

TEST_F(HttpTransportTest, ARedirectNeverLeavesTls) {
  const auto port_of = [](const std::string& origin) {
    return origin.substr(origin.rfind(':') + 1);
  };
  const std::string tls = "https/" + port_of(server_.origin);
  const std::string plain = "http/" + port_of(server_.http_origin);
  const std::string path = "/api/V1/update/maxversao";
  struct Case {
    std::string from;  // origin of the first request
    std::string to;    // scheme and port the stand-in redirects to
    bool followed;
  };
  // Only a hop from TLS to plain HTTP is refused; a plain origin may move up to TLS or stay plain.
  const Case cases[] = {
      {server_.origin, tls, true},
      {server_.origin, plain, false},  // the reply would come over plain text
      {server_.http_origin, plain, true},
      {server_.http_origin, tls, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const Result<std::string> body =
        transport_.get(c.from + "/fault/redirect-to/" + c.to + path, settings_);
    if (c.followed) {
      ASSERT_TRUE(body.ok()) << body.failure().message;
      EXPECT_EQ(body.value(), R"({"versao":"1.2.8.0"})");
      EXPECT_EQ(transport_.reply().status, 200);
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.failure().message,
                "Redirecionamento de HTTPS para " + server_.http_origin + path + " recusado");
      EXPECT_EQ(transport_.reply().status, 302);
    }
  }
}

TEST_F(HttpTransportTest, ABrokenOrStalledTransferFails) {
  // "truncate" declares 1000 bytes, sends 10 and drops the connection; "stall" sends 10 bytes,
  // then stays silent for 30 s.
  for (const char* fault : {"truncate", "stall"}) {
    SCOPED_TRACE(fault);
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> body =
        transport_.get(server_.origin + "/fault/" + fault + "/x", settings_);
    ASSERT_FALSE(body.ok());
    // Only the stall has a fixed wording, and the 1000 ms in it comes from stall_timeout set in
    // SetUp.
    if (std::string(fault) == "stall") {
      EXPECT_EQ(body.failure().message, "Nenhum dado recebido em 1000 ms");
    }
    // The status is recorded even though the body then failed.
    EXPECT_EQ(transport_.reply().status, 200);  // the status line had arrived
    // The stand-in holds a stalled transfer for 30 s; the stall limit of 1 s ends it before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(HttpTransportTest, ATransferThatTricklesEndsAtItsDeadline) {
  // The trickle sends one byte every 300 ms out of 100 declared, so it would take about 30 s. It
  // is never silent past the 1 s stall limit, so only the 2 s deadline ends it.
  settings_.deadline = std::chrono::seconds(2);
  const Result<std::string> body = transport_.get(server_.origin + "/fault/trickle/x", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.failure().message, "Nenhuma resposta completa em 2 s");
}

TEST_F(HttpTransportTest, ATransferThatTricklesEndsAtItsLowSpeedLimitWithoutADeadline) {
  // The trickle delivers about 3 bytes a second, below 10 bytes per 1000 ms, so this limit fails
  // it while no deadline is set.
  settings_.low_speed_bytes = 10;
  settings_.low_speed_window = std::chrono::milliseconds(1000);
  const Result<std::string> body = transport_.get(server_.origin + "/fault/trickle/x", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.failure().message, "Menos de 10 bytes recebidos em 1000 ms");
}

TEST_F(HttpTransportTest, ABodyLargerThanAllowedFails) {
  const std::filesystem::path file =
      server_.publication / "arquivos" / "versao" / "1.2.8.0" / "Quelmar.zip";
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  const std::string url = download_url("versao/1.2.8.0/Quelmar.zip");
  struct Case {
    const char* name;
    std::int64_t max_body;
    bool ok;
  };
  // A limit of size - 1 must fail, a limit of exactly size must pass, and 0 means no limit.
  for (const Case& c : {Case{"one byte too many", size - 1, false}, Case{"exactly", size, true},
                        Case{"unbounded", 0, true}}) {
    SCOPED_TRACE(c.name);
    settings_.max_body = c.max_body;
    const Result<std::string> body = transport_.get(url, settings_);
    EXPECT_EQ(body.ok(), c.ok);
    if (!c.ok) {
      // The message names the limit that was passed, not the length of the reply.
      EXPECT_EQ(body.failure().message,
                "Resposta maior que " + std::to_string(size - 1) + " bytes");
    }
    // The declared length alone ends a download to a file before its body is written.
    testing::TempFolder folder;
    // Each case is also checked through get_to_file: on failure no target file may be left, and on
    // success it must exist.
    EXPECT_EQ(transport_.get_to_file(url, settings_, folder.path() / "q.zip").ok(), c.ok);
    EXPECT_EQ(std::filesystem::exists(folder.path() / "q.zip"), c.ok);
  }
}

TEST_F(HttpTransportTest, NothingListeningFailsBeforeAnyReply) {
  // Port 1 takes a privileged listener, and no test run has one.
  const Result<std::string> body = transport_.get("https://127.0.0.1:1/", settings_);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(transport_.reply().status, 0);
  EXPECT_EQ(transport_.reply().status_line, "");
}

TEST_F(HttpTransportTest, SpeaksTls12AndSendsTheHeaderFieldsItIsGiven) {
  // Each header is given as a whole "Name: value" line.
  settings_.headers = {"Content-Type: application/json", "Content-Encoding: utf-8"};
  const Result<std::string> body = transport_.get(server_.origin + "/echo/x", settings_);
  ASSERT_TRUE(body.ok()) << body.failure().message;
  // The echo endpoint answers with JSON that holds the request's Content-Type, Content-Encoding
  // and TLS version as the server saw them.
  EXPECT_NE(body.value().find(R"("content_type":"application/json")"), std::string::npos);
  EXPECT_NE(body.value().find(R"("content_encoding":"utf-8")"), std::string::npos);
  // The stand-in would take TLS 1.3 as well.
  EXPECT_NE(body.value().find(R"("tls":"TLSv1.2")"), std::string::npos) << body.value();
}

TEST_F(HttpTransportTest, ReportsProgressWithTheReplysLengthAndEncoding) {
  const std::filesystem::path file =
      server_.publication / "arquivos" / "versao" / "1.2.8.0" / "Quelmar.zip";
  std::vector<HttpReply> replies;
  std::vector<std::int64_t> counts;
  // The handler gets the reply as known so far and the body bytes received in total; its last call
  // must report the whole file size.
  transport_.set_progress_handler([&](const HttpReply& reply, std::int64_t received) {
    replies.push_back(reply);
    counts.push_back(received);
  });
  ASSERT_TRUE(transport_.get(download_url("versao/1.2.8.0/Quelmar.zip"), settings_).ok());
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), static_cast<std::int64_t>(std::filesystem::file_size(file)));
  EXPECT_EQ(replies.back().status, 200);
  EXPECT_EQ(replies.back().content_length, counts.back());

  // Only the recorded replies are cleared; the handler stays set for the next request.
  replies.clear();
  ASSERT_TRUE(transport_.get(server_.origin + "/fault/chunked/x", settings_).ok());
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back().transfer_encoding, "chunked");
  // A chunked reply declares no length, shown as -1.
  EXPECT_EQ(replies.back().content_length, -1);
}

TEST_F(HttpTransportTest, StreamsA2xxBodyIntoAFileAndLeavesNoneOnFailure) {
  testing::TempFolder folder;
  const std::filesystem::path target = folder.path() / "nfe.zip";
  // The file streamed to disk must match the published file byte for byte.
  const Status done = transport_.get_to_file(download_url("schemas/nfe.zip"), settings_, target);
  ASSERT_TRUE(done.ok()) << done.failure().message;
  EXPECT_EQ(testing::read_whole_file(target),
            testing::read_whole_file(server_.publication / "arquivos/schemas/nfe.zip"));

  const std::filesystem::path missing = folder.path() / "missing.zip";
  // A 404 must leave no file behind.
  EXPECT_FALSE(transport_.get_to_file(download_url("nao/existe.zip"), settings_, missing).ok());
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::filesystem::path broken = folder.path() / "broken";
  // A transfer cut short must not leave the partly written file behind.
  EXPECT_FALSE(
      transport_.get_to_file(server_.origin + "/fault/truncate/x", settings_, broken).ok());
  EXPECT_FALSE(std::filesystem::exists(broken));
}

}  // namespace
}  // namespace lumetra
