// Tests of a package stage over an installed package: only the entries that differ are
// fetched (by range requests against the stand-in, which logs every request's Range and the
// body bytes it sent), the whole download when parts cannot be trusted, and downloads cut
// short and resumed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "files/package_install.h"
#include "files/zip_fixture.h"
#include "support/own_update_server.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::FixtureEntry;

// What identifies a file on disk: rewriting it changes one of these.
struct FileIdentity {
  ino_t inode;
  std::int64_t seconds;
  long nanoseconds;
  bool operator==(const FileIdentity&) const = default;
};

std::map<std::string, FileIdentity> identities(const fs::path& folder) {
  std::map<std::string, FileIdentity> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (!item.is_regular_file() || lstat(item.path().c_str(), &info) != 0) continue;
    found[fs::relative(item.path(), folder).string()] = {info.st_ino, info.st_mtim.tv_sec,
                                                         info.st_mtim.tv_nsec};
  }
  return found;
}

// A request the stand-in logged: status, the Range asked and the body bytes sent.
struct Logged {
  int status = 0;
  std::string range;
  std::uint64_t sent = 0;
};

// The text after `key` in `line` up to the next space; empty when `key` is absent.
std::string word_after(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return line.substr(from, line.find(' ', from) - from);
}

std::vector<Logged> logged_downloads(const testing::OwnUpdateServer& server) {
  // The stand-in logs a request once its reply went out: the log is read when it stops growing.
  std::string text = server.requests();
  for (std::string again;; text = again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = server.requests();
    if (again == text) break;
  }
  std::vector<Logged> found;
  std::istringstream log(text);
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"GET /api/V1/download?") == std::string::npos) continue;
    const std::string sent = word_after(line, " sent=");
    found.push_back({std::stoi(word_after(line, "\" ")), word_after(line, " range="),
                     sent.empty() ? 0 : std::stoull(sent)});
  }
  return found;
}

std::uint64_t sent_in(const std::vector<Logged>& requests, std::size_t from = 0) {
  std::uint64_t sent = 0;
  for (std::size_t i = from; i < requests.size(); ++i) sent += requests[i].sent;
  return sent;
}

// Text that compresses like the schemas do, different for every seed.
std::string schema_text(int seed, std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text +=
        "<xs:element name=\"campo" + std::to_string(seed * 7919 + i) + "\" type=\"xs:string\"/>\n";
  return text.substr(0, size);
}

std::vector<FixtureEntry> schema_package(int count, std::size_t size, std::uint16_t method = 8) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({"v" + std::to_string(i % 20) + "/schema_" + std::to_string(i) + ".xsd",
                       schema_text(i, size), method});
  return entries;
}

class PackageUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { reporter_.is_interactive = false; }

  // (Re)starts the stand-in with `options`; what it logged before is gone with it.
  void serve(const std::vector<std::string>& options = {}) {
    installer_.reset();
    served_.reset();
    served_.emplace(program_, publication_, reporter_, options);
    ASSERT_TRUE(served_->ok()) << "the stand-in update server did not start";
    installer_.emplace(progress_, program_ / "");
  }
  void publish(const std::vector<FixtureEntry>& entries) {
    archive_ = testing::build_zip(entries);
    testing::publish(publication_ / "arquivos", "schemas/nfe.zip", archive_.bytes);
  }
  bool install() {
    reporter_.lines.clear();
    return installer_->AtualizaSchemasNFe();
  }
  const testing::OwnUpdateServer& server() const { return served_->server(); }
  std::string installed(const std::string& name) const {
    return testing::read_whole_file(schemas_ / name);
  }
  void expect_installed(const std::vector<FixtureEntry>& entries) const {
    for (const FixtureEntry& entry : entries) {
      SCOPED_TRACE(entry.name);
      EXPECT_EQ(installed(entry.name), entry.content);
    }
  }
  void expect_stage_lines() const {
    EXPECT_EQ(reporter_.lines,
              (std::vector<std::string>{"Baixando schemas da NFe...", "Salvando schemas da NFe...",
                                        "Instalando schemas da NFe..."}));
    EXPECT_FALSE(fs::exists(program_ / "nfe.zip"));
    EXPECT_FALSE(fs::exists(program_ / "nfe.zip.download"));
  }

  testing::TempFolder folder_;
  const fs::path program_ = folder_.path() / "program";
  const fs::path publication_ = folder_.path() / "publication";
  const fs::path schemas_ = program_ / "nfe" / "schemas";
  testing::ScopedEnv retry_pause_env_{"LUMETRA_RETRY_PAUSE_MS", "1"};
  testing::ScopedUpdateLog log_{program_};
  testing::RecordingReporter reporter_;
  Progress progress_{reporter_};
  std::optional<testing::ServedProgramFolder> served_;
  std::optional<PackageInstaller> installer_;
  testing::FixtureArchive archive_;
};

TEST_F(PackageUpdateTest, NothingChangedTransfersTheDirectoryAloneAndTouchesNoFile) {
  const std::vector<FixtureEntry> entries = schema_package(3000, 200);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  const std::size_t first_run = logged_downloads(server()).size();

  ASSERT_TRUE(install());
  expect_stage_lines();
  EXPECT_EQ(identities(schemas_), before);
  const std::vector<Logged> requests = logged_downloads(server());
  // The directory of 3000 entries is larger than the tail asked first: two requests.
  ASSERT_EQ(requests.size(), first_run + 2);
  EXPECT_EQ(sent_in(requests, first_run), archive_.bytes.size() - archive_.directory_offset);
  EXPECT_EQ(requests[first_run].range, "bytes=-65536");
}

TEST_F(PackageUpdateTest, OnlyTheChangedEntriesAreFetchedAndWritten) {
  std::vector<FixtureEntry> entries = schema_package(3000, 200);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  const std::size_t first_run = logged_downloads(server()).size();

  std::map<std::string, FileIdentity> expected = before;
  for (const int changed : {17, 1500, 2999}) {
    entries[changed].content = schema_text(changed + 100000, 200);  // same size, new content
    expected.erase(entries[changed].name);
  }
  publish(entries);
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  std::map<std::string, FileIdentity> after = identities(schemas_);
  for (const int changed : {17, 1500, 2999}) {
    SCOPED_TRACE(entries[changed].name);
    EXPECT_NE(after[entries[changed].name], before.at(entries[changed].name));
    after.erase(entries[changed].name);
  }
  EXPECT_EQ(after, expected);
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), first_run + 3);
  EXPECT_EQ(std::count(requests.back().range.begin(), requests.back().range.end(), ','), 2)
      << requests.back().range;
  EXPECT_LT(sent_in(requests, first_run) - (archive_.bytes.size() - archive_.directory_offset),
            4000u);
}

TEST_F(PackageUpdateTest, AnAddedEntryAndOneOfAnotherSizeArrive) {
  std::vector<FixtureEntry> entries = schema_package(40, 20000, 0);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  const std::size_t first_run = logged_downloads(server()).size();

  entries[5].content += "<!-- mais um campo -->\n";
  entries.push_back({"novo/Configuração.xsd", schema_text(99, 3000)});
  publish(entries);
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  std::map<std::string, FileIdentity> after = identities(schemas_);
  EXPECT_EQ(after.size(), before.size() + 1);
  for (std::size_t i = 0; i < 40; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(after[entries[i].name], before.at(entries[i].name)) << entries[i].name;
  }
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), first_run + 2);  // the tail holds the whole directory here
  EXPECT_EQ(requests.back().status, 206);
}

TEST_F(PackageUpdateTest, SeveralRangesAnsweredInPartsOrAsOneSpan) {
  for (const char* option : {"", "--single-range"}) {
    SCOPED_TRACE(option);
    fs::remove_all(program_);
    std::vector<FixtureEntry> entries = schema_package(300, 2000);
    publish(entries);
    serve(*option ? std::vector<std::string>{option} : std::vector<std::string>{});
    ASSERT_TRUE(install());
    const std::map<std::string, FileIdentity> before = identities(schemas_);
    const std::size_t first_run = logged_downloads(server()).size();

    for (const int changed : {3, 150, 290})
      entries[changed].content = schema_text(changed + 7, 1500);
    publish(entries);
    ASSERT_TRUE(install());
    expect_stage_lines();
    expect_installed(entries);
    std::map<std::string, FileIdentity> after = identities(schemas_);
    for (const int changed : {3, 150, 290}) after.erase(entries[changed].name);
    EXPECT_EQ(after.size(), before.size() - 3);
    for (const auto& [name, identity] : after) EXPECT_EQ(identity, before.at(name)) << name;
    const std::vector<Logged> requests = logged_downloads(server());
    ASSERT_EQ(requests.size(), first_run + 2);
    EXPECT_EQ(requests.back().status, 206);
  }
}

// Whatever keeps the parts from being trusted, the package arrives whole and right.
TEST_F(PackageUpdateTest, TheWholeArchiveWhenPartsCannotBeTrusted) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool data_descriptor;
    bool whole;
  };
  const Case cases[] = {
      {"server without ranges", {"--no-ranges"}, false, true},
      {"no validator", {"--no-etag", "--no-last-modified"}, false, true},
      {"data descriptors", {}, true, true},
      {"Last-Modified is validator enough", {"--no-etag"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_);
    std::vector<FixtureEntry> entries = schema_package(20, 1000);
    publish(entries);
    serve(c.options);
    ASSERT_TRUE(install());
    entries[4].content = schema_text(1234, 900);
    for (FixtureEntry& entry : entries) entry.data_descriptor = c.data_descriptor;
    publish(entries);
    const std::size_t first_run = logged_downloads(server()).size();
    ASSERT_TRUE(install());
    expect_stage_lines();
    expect_installed(entries);
    const std::vector<Logged> requests = logged_downloads(server());
    ASSERT_GT(requests.size(), first_run);
    if (c.whole) {
      EXPECT_EQ(requests.back().status, 200);
      EXPECT_EQ(requests.back().sent, archive_.bytes.size());
    } else {
      EXPECT_EQ(requests.back().status, 206);
    }
  }
}

TEST_F(PackageUpdateTest, AnArchiveReplacedBetweenTheTailAndThePartsArrivesWhole) {
  std::vector<FixtureEntry> entries = schema_package(50, 1000);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  entries[7].content = schema_text(777, 1000);
  entries[7].dos_time = 0x6000;  // a new file has a new time
  publish(entries);

  std::vector<FixtureEntry> replaced = entries;
  replaced[9].content = schema_text(999, 1100);
  replaced[30].content = schema_text(3030, 800);
  bool swapped = false;
  UpdateServer->set_progress_handler([&](const HttpReply& reply, std::int64_t received) {
    // Once the tail arrived, the server's archive is replaced by another.
    if (!swapped && reply.status == 206 && received == reply.content_length) {
      swapped = true;
      publish(replaced);
    }
  });
  const std::size_t first_run = logged_downloads(server()).size();
  ASSERT_TRUE(install());
  EXPECT_TRUE(swapped);
  expect_stage_lines();
  expect_installed(replaced);
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), first_run + 2);
  EXPECT_EQ(requests.back().status, 200);  // If-Range no longer held
  EXPECT_EQ(requests.back().sent, archive_.bytes.size());
}

TEST_F(PackageUpdateTest, ADownloadCutShortIsResumedByTheNextRunWithTheRestOnly) {
  // Stored, so the archive is large beside its tail.
  std::vector<FixtureEntry> entries = schema_package(200, 3000, 0);
  publish(entries);
  const std::uint64_t size = archive_.bytes.size();
  const std::uint64_t half = size / 2;
  serve({"--drop-at-offset", std::to_string(half)});
  EXPECT_FALSE(install());
  EXPECT_EQ(reporter_.lines.back().rfind("Erro de conexão no servidor\r\n", 0), 0u)
      << reporter_.lines.back();
  EXPECT_EQ(fs::file_size(program_ / "nfe.zip.download"), half);
  const std::vector<Logged> cut = logged_downloads(server());
  EXPECT_EQ(cut.back().range, "bytes=" + std::to_string(half) + "-");  // tried again in the run

  serve();
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(requests[0].sent, size - half);
}

TEST_F(PackageUpdateTest, ADroppedConnectionIsResumedWithinTheRun) {
  std::vector<FixtureEntry> entries = schema_package(200, 3000, 0);
  publish(entries);
  const std::uint64_t size = archive_.bytes.size();
  const std::uint64_t cut = size * 6 / 10;
  serve({"--drop-after", std::to_string(cut)});
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  const std::vector<Logged> requests = logged_downloads(server());
  // The tail, the whole download cut short, its rest.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests.back().status, 206);
  EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(requests.back().sent, size - cut);
}

TEST_F(PackageUpdateTest, AnHttpFailureIsNotTriedAgain) {
  serve();
  EXPECT_FALSE(install());
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 404);
  EXPECT_EQ(reporter_.lines.back(), "Falha na conexão com o servidor");
}

}  // namespace
}  // namespace lumetra
