// Tests of a package stage over an installed package: only the entries that differ are
// fetched (by range requests against the stand-in, which logs every request's Range and the
// body bytes it sent), the whole download when parts cannot be trusted, and downloads cut
// short and resumed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/stop_request.h"
#include "files/package_install.h"
#include "files/zip_fixture.h"
#include "support/nginx_server.h"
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

// Keys are paths relative to folder, so maps taken from two runs compare entry by entry; entries
// that are not regular files or fail lstat are skipped.
std::map<std::string, FileIdentity> identities(const fs::path& folder) {
  std::map<std::string, FileIdentity> found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (!item.is_regular_file() || lstat(item.path().c_str(), &info) != 0) continue;
    // Nanoseconds are kept so that a rewrite within the same second still shows as a change.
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
  // For key " sent=" in "... range=- sent=1200" this gives "1200"; at the end of a line the second
  // find yields npos and substr takes the rest.
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return line.substr(from, line.find(' ', from) - from);
}

// `server` is the stand-in or nginx, which logs its requests the same way.
template <typename Server>
std::vector<Logged> logged_downloads(const Server& server) {
  // The stand-in logs a request once its reply went out: the log is read when it stops growing.
  std::string text = server.requests();
  // Polls every 50 ms and stops at the first two reads that are equal.
  for (std::string again;; text = again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = server.requests();
    if (again == text) break;
  }
  std::vector<Logged> found;
  std::istringstream log(text);
  for (std::string line; std::getline(log, line);) {
    // Only download API requests are counted; others in the log are ignored.
    if (line.find("\"GET /api/V1/download?") == std::string::npos) continue;
    const std::string sent = word_after(line, " sent=");
    const std::string range = word_after(line, " range=");
    // The status is the word after the request's closing quote; a range of "-" means none and
    // becomes empty, and a missing sent= counts as 0.
    found.push_back({std::stoi(word_after(line, "\" ")), range == "-" ? "" : range,
                     sent.empty() ? 0 : std::stoull(sent)});
  }
  return found;
}

std::uint64_t sent_in(const std::vector<Logged>& requests, std::size_t from = 0) {
  std::uint64_t sent = 0;
  // Starting at from lets a test count only the requests of a later run.
  for (std::size_t i = from; i < requests.size(); ++i) sent += requests[i].sent;
  return sent;
}

// Text that compresses like the schemas do, different for every seed.
std::string schema_text(int seed, std::size_t size) {
  std::string text;
  // Repeats an element line with a number drawn from seed and index, so the text compresses well
  // yet differs by seed, then cuts it to exactly size bytes.
  for (int i = 0; text.size() < size; ++i)
    text +=
        "<xs:element name=\"campo" + std::to_string(seed * 7919 + i) + "\" type=\"xs:string\"/>\n";
  return text.substr(0, size);
}

std::vector<FixtureEntry> schema_package(int count, std::size_t size, std::uint16_t method = 8) {
  std::vector<FixtureEntry> entries;
  // Entries spread over twenty folders by i % 20, e.g. i = 25 gives "v5/schema_25.xsd"; method
  // defaults to 8, which ZIP uses for deflate.
  for (int i = 0; i < count; ++i)
    entries.push_back({"v" + std::to_string(i % 20) + "/schema_" + std::to_string(i) + ".xsd",
                       schema_text(i, size), method});
  return entries;
}

// Every entry with new content of 2000 bytes (drawn from seed on) and a newer time: a release
// that changes them all.
void rewrite_all(std::vector<FixtureEntry>& entries, int seed) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Every entry becomes 2000 bytes, whatever its earlier size.
    entries[i].content = schema_text(static_cast<int>(i) + seed, 2000);
    entries[i].dos_time = 0x6000;
  }
}

class PackageUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { reporter_.is_interactive = false; }

  // (Re)starts the stand-in with `options`; what it logged before is gone with it.
  void serve(const std::vector<std::string>& options = {}) {
    // Tears down in reverse of build order, so the log the test reads later holds only this
    // server's requests.
    installer_.reset();
    nginx_.reset();
    served_.reset();
    served_.emplace(program_, publication_, reporter_, options);
    ASSERT_TRUE(served_->ok()) << "the stand-in update server did not start";
    installer_.emplace(progress_, program_ / "");
  }
  void publish(const std::vector<FixtureEntry>& entries) {
    // archive_ is kept so tests can compare with its size and directory offset.
    archive_ = testing::build_zip(entries);
    testing::publish(publication_ / "arquivos", "schemas/nfe.zip", archive_.bytes);
  }
  bool install() {
    // Clearing the lines makes expect_stage_lines see only this run.
    reporter_.lines.clear();
    return installer_->AtualizaSchemasNFe();
  }
  const testing::OwnUpdateServer& server() const { return served_->server(); }
  // Puts nginx in front of the stand-in and points the client at it.
  const testing::NginxServer& serve_through_nginx() {
    nginx_.emplace(publication_, server().origin(), server().ca_file().parent_path());
    EXPECT_TRUE(served_->use_base(nginx_->api()));
    return *nginx_;
  }
  // Runs the stage until its whole download received half the archive, and ends the program
  // there as a kill would: the bytes received and their validator stay for the next run.
  void cut_at_half(const std::function<bool()>& stage) {
    // Only 200 replies are cut, so the ranged tail passes; with a length of 1000 the throw comes
    // once 500 bytes are in.
    UpdateServer->set_progress_handler([](const HttpReply& reply, std::int64_t received) {
      if (reply.status == 200 && received * 2 >= reply.content_length)
        throw std::runtime_error("programa encerrado");
    });
    EXPECT_THROW(stage(), std::runtime_error);
    // Removing the handler keeps later runs of the same test from being cut.
    UpdateServer->set_progress_handler(nullptr);
    // Both the partial download and its validator file must have survived the cut.
    ASSERT_TRUE(fs::exists(program_ / (archive_name_ + ".download.validator")));
    ASSERT_GT(fs::file_size(program_ / (archive_name_ + ".download")), 0u);
  }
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
  std::optional<testing::NginxServer> nginx_;
  std::optional<PackageInstaller> installer_;
  testing::FixtureArchive archive_;
  // The archive's name in the program folder; one test sets it to "Quelmar.zip".
  std::string archive_name_ = "nfe.zip";
};

// Gives `file` the modification time of `model`, to the nanosecond: a file replaced by a copy
// that kept both its time and its size.
void copy_time(const fs::path& model, const fs::path& file) {
  struct stat info {};
  ASSERT_EQ(stat(model.c_str(), &info), 0);
  // Copies access and modification times, nanoseconds included, to file.
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Two releases of a package of the same size, the second with entries changed throughout.
std::vector<FixtureEntry> next_release(std::vector<FixtureEntry> entries) {
  // Entries 0, 9, 18 and so on get new content of their old size and a later time, so the archive
  // keeps its size.
  for (std::size_t i = 0; i < entries.size(); i += 9) {
    entries[i].content = schema_text(static_cast<int>(i) + 50000, entries[i].content.size());
    entries[i].dos_time = 0x6000;
  }
  return entries;
}

TEST_F(PackageUpdateTest, NothingChangedTransfersTheDirectoryAloneAndTouchesNoFile) {
  // 3000 entries of 200 bytes give a directory larger than the tail asked first.
  const std::vector<FixtureEntry> entries = schema_package(3000, 200);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  // The count after the first run; later indices past it belong to the second run.
  const std::size_t first_run = logged_downloads(server()).size();

  ASSERT_TRUE(install());
  expect_stage_lines();
  EXPECT_EQ(identities(schemas_), before);
  const std::vector<Logged> requests = logged_downloads(server());
  // The directory of 3000 entries is larger than the tail asked first: two requests.
  ASSERT_EQ(requests.size(), first_run + 2);
  // Bytes sent equal all of the archive from its directory offset to the end, so no entry data was
  // fetched.
  EXPECT_EQ(sent_in(requests, first_run), archive_.bytes.size() - archive_.directory_offset);
  // The first request asks for the last 65536 bytes, a suffix range.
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
    // Same size, so only content tells the entry changed.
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
  // Three requests: the tail, the rest of the directory, and one ranged request for the parts; its
  // Range has two commas, one range per changed entry.
  ASSERT_EQ(requests.size(), first_run + 3);
  EXPECT_EQ(std::count(requests.back().range.begin(), requests.back().range.end(), ','), 2)
      << requests.back().range;
  // Beyond the directory, under 4000 bytes went out for the three 200-byte entries and their
  // headers.
  EXPECT_LT(sent_in(requests, first_run) - (archive_.bytes.size() - archive_.directory_offset),
            4000u);
}

TEST_F(PackageUpdateTest, AnAddedEntryAndOneOfAnotherSizeArrive) {
  // 40 stored entries of 20000 bytes; the directory is small enough to lie within the tail.
  std::vector<FixtureEntry> entries = schema_package(40, 20000, 0);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  const std::size_t first_run = logged_downloads(server()).size();

  entries[5].content += "<!-- mais um campo -->\n";
  // A new entry, in a new folder, whose name is not plain ASCII.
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
    // Each pass starts with no program folder, so its first install is a fresh one.
    fs::remove_all(program_);
    std::vector<FixtureEntry> entries = schema_package(300, 2000);
    publish(entries);
    serve(*option ? std::vector<std::string>{option} : std::vector<std::string>{});
    ASSERT_TRUE(install());
    const std::map<std::string, FileIdentity> before = identities(schemas_);
    const std::size_t first_run = logged_downloads(server()).size();

    // The changed entries shrink from 2000 to 1500 bytes.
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
    // When set, the last request must be a 200 carrying the whole archive.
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
    // Data descriptors are set only on the second publication, the one the update reads.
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
  // After the first 206 reply completes, the publication is replaced once, between the tail and
  // the request for the parts.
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
  // The whole replaced archive came in that last reply.
  EXPECT_EQ(requests.back().sent, archive_.bytes.size());
}

TEST_F(PackageUpdateTest, ADownloadCutShortIsResumedByTheNextRunWithTheRestOnly) {
  // Stored, so the archive is large beside its tail.
  std::vector<FixtureEntry> entries = schema_package(200, 3000, 0);
  publish(entries);
  const std::uint64_t size = archive_.bytes.size();
  // The cut point, e.g. a 700000-byte archive is cut at 350000.
  const std::uint64_t half = size / 2;
  serve({"--drop-at-offset", std::to_string(half)});
  EXPECT_FALSE(install());
  EXPECT_EQ(reporter_.lines.back().rfind("Erro de conexão no servidor\r\n", 0), 0u)
      << reporter_.lines.back();
  // The partial download holds exactly the bytes sent before the drop.
  EXPECT_EQ(fs::file_size(program_ / "nfe.zip.download"), half);
  const std::vector<Logged> cut = logged_downloads(server());
  EXPECT_EQ(cut.back().range, "bytes=" + std::to_string(half) + "-");  // tried again in the run

  serve();
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  const std::vector<Logged> requests = logged_downloads(server());
  // A single request, with no tail first: the kept partial is resumed directly.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 206);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(requests[0].sent, size - half);
}

TEST_F(PackageUpdateTest, ADroppedConnectionIsResumedWithinTheRun) {
  std::vector<FixtureEntry> entries = schema_package(200, 3000, 0);
  publish(entries);
  const std::uint64_t size = archive_.bytes.size();
  // Cut after 60 percent of the archive, e.g. 6000 of 10000 bytes.
  const std::uint64_t cut = size * 6 / 10;
  // This drop happens only once, so a retry within the same run can finish.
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
  // Nothing was published, so the only download request gets a 404.
  serve();
  EXPECT_FALSE(install());
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 404);
  // The client's own line, then ours: the server answered, and has no such package.
  ASSERT_GE(reporter_.lines.size(), 2u);
  EXPECT_EQ(reporter_.lines[reporter_.lines.size() - 2], "Falha na conexão com o servidor");
  EXPECT_EQ(reporter_.lines.back(),
            "Pacote não publicado no servidor de atualização: schemas/nfe.zip");
}

// A download cut short is completed only with the rest of the archive it began: whatever the
// server's validators say, the archive is checked whole before it is installed.
TEST_F(PackageUpdateTest, AResumedDownloadIsCompletedOnlyFromTheArchiveItBegan) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool nginx;
    bool same_time;  // the new archive is copied with the old one's time
  };
  const Case cases[] = {
      {"validators unchanged: same size and time", {}, false, true},
      {"If-Range ignored: a 206 of the new archive", {"--ignore-if-range"}, false, false},
      {"If-Range ignored: the new archive whole", {"--no-ranges"}, false, false},
      {"nginx: an ETag of the same size and time", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_);
    const std::vector<FixtureEntry> first = schema_package(200, 3000, 0);
    publish(first);
    const fs::path published = publication_ / "arquivos" / "schemas" / "nfe.zip";
    // model keeps the first archive's bytes and time, to compare sizes with and to give the second
    // archive its time.
    const fs::path model = folder_.path() / "model";
    fs::copy_file(published, model, fs::copy_options::overwrite_existing);
    copy_time(published, model);
    serve(c.options);
    if (c.nginx) serve_through_nginx();
    // Leaves half of the first archive and its validator in the program folder.
    cut_at_half([this] { return install(); });

    const std::vector<FixtureEntry> second = next_release(first);
    publish(second);
    // next_release keeps every entry's size, so both archives are equally large.
    ASSERT_EQ(fs::file_size(model), fs::file_size(published));
    // With equal size and time the validators cannot tell the archives apart, yet the second must
    // be what gets installed.
    if (c.same_time) copy_time(model, published);
    ASSERT_TRUE(install());
    expect_stage_lines();
    expect_installed(second);
    // The validator file is gone once the download completes.
    EXPECT_FALSE(fs::exists(program_ / "nfe.zip.download.validator"));
  }
}

TEST_F(PackageUpdateTest, AKeptDownloadOfAnotherVersionIsNeverCompletedFromThisOne) {
  // AtualizaPrograma writes launchers, so this test gets its own desktop folder.
  testing::ScopedEnv desktop("LUMETRA_DESKTOP_DIR", (folder_.path() / "desktop").c_str());
  std::vector<FixtureEntry> older = schema_package(200, 3000, 0);
  // The first two entries are replaced so the package holds an executable and a text file.
  older[0] = {"Quelmar.exe", schema_text(1270, 3000), 0};
  older[1] = {"leiame.txt", schema_text(1271, 3000), 0};
  std::vector<FixtureEntry> newer = next_release(older);
  // Entry 1 differs too, beyond the ninth-entry changes of next_release.
  newer[1].content = schema_text(1281, 3000);
  const fs::path files = publication_ / "arquivos";
  testing::publish(files, "versao/1.2.7.0/Quelmar.zip", testing::build_zip(older).bytes);
  testing::publish(files, "versao/1.2.8.0/Quelmar.zip", testing::build_zip(newer).bytes);
  // Both releases have the same size and time, so a server's validators cannot tell them apart.
  copy_time(files / "versao/1.2.7.0/Quelmar.zip", files / "versao/1.2.8.0/Quelmar.zip");
  archive_name_ = "Quelmar.zip";
  serve();
  cut_at_half([this] { return installer_->AtualizaPrograma("", "1.2.7.0"); });
  const std::size_t first_run = logged_downloads(server()).size();

  ASSERT_TRUE(installer_->AtualizaPrograma("", "1.2.8.0"));
  for (const FixtureEntry& entry : newer) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(testing::read_whole_file(program_ / entry.name), entry.content);
  }
  EXPECT_FALSE(fs::exists(program_ / "Quelmar.zip.download"));
  const std::vector<Logged> requests = logged_downloads(server());
  ASSERT_GT(requests.size(), first_run);
  EXPECT_EQ(requests[first_run].range, "bytes=-65536");  // begun anew, not resumed
}

// An archive downloaded whole is read by its local headers; they must tell what its directory
// tells, or nothing of it is installed.
TEST_F(PackageUpdateTest, AWholeArchiveWhoseLocalHeadersDisagreeWithItsDirectoryChangesNothing) {
  const std::vector<FixtureEntry> installed_entries = schema_package(20, 1000, 0);
  struct Case {
    const char* name;
    std::function<std::string()> archive;
  };
  const Case cases[] = {
      {"another name in the local header",
       [&] {
         std::string bytes = testing::build_zip(next_release(installed_entries)).bytes;
         // find returns the first occurrence, the local header's, and +14 is the name's last
         // character, so only that copy of the name changes.
         bytes[bytes.find("v5/schema_5.xsd") + 14] = 'X';  // the first one is the local header's
         return bytes;
       }},
      {"another content, CRC and all, in the local header",
       [&] {
         std::vector<FixtureEntry> told = installed_entries;
         std::vector<FixtureEntry> stored = installed_entries;
         told[3].content = schema_text(3003, 1000);
         stored[3].content = schema_text(4004, 1000);
         told[3].dos_time = stored[3].dos_time = 0x6000;
         const testing::FixtureArchive directory = testing::build_zip(told);
         const std::string locals = testing::build_zip(stored).bytes;
         // The local headers and data of stored up to the directory offset, then told's directory;
         // same names and lengths keep the offsets equal.
         return locals.substr(0, directory.directory_offset) +
                directory.bytes.substr(directory.directory_offset);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_);
    publish(installed_entries);
    // Without ranges the second install downloads the archive whole and reads it by its local
    // headers.
    serve({"--no-ranges"});
    ASSERT_TRUE(install());
    const std::map<std::string, FileIdentity> before = identities(schemas_);

    testing::publish(publication_ / "arquivos", "schemas/nfe.zip", c.archive());
    EXPECT_FALSE(install());
    EXPECT_EQ(identities(schemas_), before);
    ASSERT_FALSE(reporter_.lines.empty());
    EXPECT_NE(reporter_.lines.back().find("cabeçalho local e diretório central diferem"),
              std::string::npos)
        << reporter_.lines.back();
  }
}

TEST_F(PackageUpdateTest, ABadCrcInALaterEntryLeavesEveryTargetAsItWas) {
  std::vector<FixtureEntry> entries = schema_package(30, 2000);
  // The last entry lies in another folder, and its name appears with a backslash in the message.
  entries.back() = {"Relatorios/vendas.fr3", schema_text(30, 2000)};
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);

  rewrite_all(entries, 700);
  // Every entry is rewritten, and only the last one carries a CRC that does not match.
  entries.back().crc = 0x12345678;
  publish(entries);
  EXPECT_FALSE(install());
  // Nothing replaced, and nothing left waiting beside the targets.
  EXPECT_EQ(identities(schemas_), before);
  EXPECT_EQ(reporter_.lines.back(),
            "Falha ao extrair \"nfe.zip\": Relatorios\\vendas.fr3: CRC não confere");
}

TEST_F(PackageUpdateTest, AStopDuringTheExtractionLeavesEveryTargetAsItWas) {
  std::vector<FixtureEntry> entries = schema_package(20, 2000);
  publish(entries);
  serve();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);

  rewrite_all(entries, 900);
  publish(entries);
  // Halfway through the entries the operator asks the run to stop.
  reporter_.hook = [this] {
    if (!stop_requested() && !reporter_.lines.empty() &&
        reporter_.lines.back() == "Instalando schemas da NFe..." &&
        !reporter_.partial_bar.empty() && reporter_.partial_bar.back() == 50)
      request_stop(0);
  };
  EXPECT_THROW(install(), RunStopped);
  reporter_.hook = nullptr;
  EXPECT_TRUE(stop_requested());
  // Clearing the request keeps the stop from reaching later tests.
  clear_stop_request();
  EXPECT_EQ(identities(schemas_), before);
}

TEST_F(PackageUpdateTest, AHugeClaimedDirectoryIsFetchedWholeNotHeldInMemory) {
  // Zeros, and an end record that claims all of them as the directory of one entry.
  const std::uint64_t size = (std::uint64_t{17} << 20) + 22;
  const fs::path file = publication_ / "arquivos" / "schemas" / "nfe.zip";
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    // Seeking past the start leaves the first 17 MiB as zeros.
    out.seekp(static_cast<std::streamoff>(size - 22));
    const std::uint32_t records = static_cast<std::uint32_t>(size - 22);
    // The last four listed bytes hold records little-endian, claiming 17825792 bytes of directory;
    // the six bytes not listed are zero.
    const unsigned char end[22] = {'P',
                                   'K',
                                   5,
                                   6,
                                   0,
                                   0,
                                   0,
                                   0,
                                   1,
                                   0,
                                   1,
                                   0,
                                   static_cast<unsigned char>(records),
                                   static_cast<unsigned char>(records >> 8),
                                   static_cast<unsigned char>(records >> 16),
                                   static_cast<unsigned char>(records >> 24)};
    out.write(reinterpret_cast<const char*>(end), sizeof end);
  }
  serve();
  EXPECT_FALSE(install());
  const std::vector<Logged> requests = logged_downloads(server());
  // The tail, then the archive whole with a 200 and no Range.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=-65536");
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].range, "");
}

TEST_F(PackageUpdateTest, ATricklingServerEndsTheDownloadInsteadOfStretchingItsDeadline) {
  publish(schema_package(5, 200));
  serve({"--trickle", "100"});
  // The declared length would allow this deadline and more; the low-speed limit comes first.
  UpdateServer = std::make_unique<TApiQuelmar>(
      ApiTimeouts{.connect = std::chrono::seconds(5),
                  .stall = std::chrono::seconds(2),
                  .deadline = std::chrono::seconds(20),
                  .low_speed_bytes = 64,
                  .low_speed_window = std::chrono::milliseconds(500)});
  EXPECT_FALSE(install());
  EXPECT_EQ(reporter_.lines.back(),
            "Erro de conexão no servidor\r\nMenos de 64 bytes recebidos em 500 ms");
  // Nothing was installed, not even the schemas folder.
  EXPECT_FALSE(fs::exists(schemas_));
}

TEST_F(PackageUpdateTest, NginxServesOnlyTheChangedEntries) {
  std::vector<FixtureEntry> entries = schema_package(300, 2000);
  publish(entries);
  serve();
  const testing::NginxServer& nginx = serve_through_nginx();
  ASSERT_TRUE(install());
  const std::map<std::string, FileIdentity> before = identities(schemas_);
  const std::size_t first_run = logged_downloads(nginx).size();

  for (const int changed : {3, 150, 290}) {
    entries[changed].content = schema_text(changed + 7, 1500);
    entries[changed].dos_time = 0x6000;
  }
  publish(entries);
  ASSERT_TRUE(install());
  expect_stage_lines();
  expect_installed(entries);
  std::map<std::string, FileIdentity> after = identities(schemas_);
  for (const int changed : {3, 150, 290}) after.erase(entries[changed].name);
  EXPECT_EQ(after.size(), before.size() - 3);
  for (const auto& [name, identity] : after) EXPECT_EQ(identity, before.at(name)) << name;
  const std::vector<Logged> requests = logged_downloads(nginx);
  ASSERT_EQ(requests.size(), first_run + 2);
  EXPECT_EQ(requests.back().status, 206);
  // The changed entries came in under a quarter of the archive.
  EXPECT_LT(requests.back().sent, archive_.bytes.size() / 4);
}

}  // namespace
}  // namespace lumetra
