// End-to-end tests of --status, --plan and --restore: build/lumetra as a separate process in a
// sample installation at the sample publication's first version, against the fixture's MariaDB
// server and a stand-in update server of the test's own (whose request log the plan test reads).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/output_lines.h"
#include "app/sample_installation.h"
#include "common/scramble.h"
#include "database/server_connections.h"
#include "platform/folder_lock.h"
#include "platform/folder_mark.h"
#include "platform/json_reader.h"
#include "platform/sha256.h"
#include "support/tcp_relay.h"
#include "support/x_window.h"

namespace lumetra {
namespace {

using testing::has_lines_in_order;
using testing::profile_args;
using testing::SampleInstallation;

namespace fs = std::filesystem;

// Counts overlapping matches, since each search restarts one character after the last hit: "aa"
// occurs 3 times in "aaaa". An empty part matches at every position, giving text.size() + 1.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Every file below folder with its bytes' digest, in name order.
std::string folder_digest(const fs::path& folder) {
  // A folder that does not exist gives an empty digest instead of an error, so a before-and-after
  // compare also catches a folder that appears. Each line holds the path relative to folder and
  // then either the SHA-256 of the file's bytes or the word folder.
  std::vector<std::string> lines;
  if (fs::exists(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      lines.push_back(fs::relative(entry.path(), folder).string() + " " +
                      (entry.is_regular_file() ? sha256_hex(testing::read_whole_file(entry.path()))
                                               : std::string("folder")));
  // recursive_directory_iterator gives entries in no set order. Sorting makes two digests of the
  // same tree equal.
  std::sort(lines.begin(), lines.end());
  std::string digest;
  for (const std::string& line : lines) digest += line + "\n";
  return digest;
}

// Taken by value and sorted, so the order in which the server returns rows does not change the
// text. Each value ends with the 0x1f unit separator, so the rows ("a", "bc") and ("ab", "c") give
// different text.
std::string join_rows(std::vector<std::vector<std::string>> rows) {
  std::sort(rows.begin(), rows.end());
  std::string text;
  for (const auto& row : rows) {
    for (const std::string& value : row) text += value + "\x1f";
    text += "\n";
  }
  return text;
}

// The defaults, every table's definition and rows, the triggers and the routines of one
// database.
std::string database_digest(SampleInstallation& site, const std::string& database) {
  // The database name becomes a single-quoted SQL literal for the information_schema filters
  // below.
  const std::string schema = "'" + database + "'";
  // A version may change the defaults (utf8mb4), and later versions' tables take them.
  std::string digest =
      join_rows(site.rows("select DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME from "
                          "information_schema.SCHEMATA where SCHEMA_NAME = " +
                          schema));
  // Triggers and routines are compared by their statement text, so a restore that leaves one out
  // or changes its body shows up in the digest.
  digest += join_rows(
      site.rows("select TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, ACTION_STATEMENT from "
                "information_schema.TRIGGERS where TRIGGER_SCHEMA = " +
                schema));
  digest += join_rows(site.rows(
      "select ROUTINE_TYPE, ROUTINE_NAME, ROUTINE_DEFINITION from information_schema.ROUTINES "
      "where ROUTINE_SCHEMA = " +
      schema));
  // Tables in name order, each with its full CREATE TABLE and all its rows, so both structure and
  // data count.
  for (const auto& table : site.rows("select TABLE_NAME from information_schema.TABLES where "
                                     "TABLE_SCHEMA = " +
                                     schema + " order by TABLE_NAME")) {
    // Database and table are quoted separately, giving a qualified name usable in show create
    // table and select.
    const std::string name = quote_identifier(database) + "." + quote_identifier(table[0]);
    digest += join_rows(site.rows("show create table " + name));
    digest += join_rows(site.rows("select * from " + name));
  }
  return digest;
}

// The 0x1e record separator keeps the two databases apart, so content moved from one to the other
// still changes the text.
std::string databases_digest(SampleInstallation& site) {
  return database_digest(site, site.data()) + "\x1e" + database_digest(site, site.control());
}

// The program started in the background in a process group of its own, as a terminal starts
// it, so that killing the group also ends the tools it started.
class BackgroundRun {
 public:
  // The two ScopedEnv values hold only until the constructor returns. That is long enough for the
  // child to inherit them at fork and pass them on through execv.
  BackgroundRun(SampleInstallation& site, std::vector<std::string> args) : out_(site.home()) {
    args.insert(args.begin(), site.program().string());
    testing::ScopedEnv pause("LUMETRA_PAGE_PAUSE_MS", "0");
    testing::ScopedEnv config("XDG_CONFIG_HOME", (site.home() / "config").c_str());
    // argv points into args. The child has its own copy of args after fork, and execv reads it
    // from there.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The output path is built before fork, so the child only has to open it and dup2.
    const std::string out = (out_ / "stdout.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      // setpgid is called in both the child and the parent. Whichever runs first, the group exists
      // before the parent can signal it or the child execs.
      setpgid(0, 0);
      // Relative paths used by the run resolve against the site's home.
      chdir(site.home().c_str());
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open("/dev/null", O_WRONLY), 2);
      execv(argv[0], argv.data());
      // Exit 127 only when execv failed.
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  // Killing in the destructor ends the program and its tools even when a fatal assertion leaves
  // the test early.
  ~BackgroundRun() { kill_group(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // A negative pid sends SIGKILL to the whole group, tools included; waitpid reaps only the
  // leader. Setting pid_ to -1 turns a later call into a no-op, such as the destructor's after an
  // explicit kill, or any call after a failed fork.
  void kill_group() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Reads what the run has written so far; the file may still be growing.
  std::string out() const { return testing::read_whole_file(out_ / "stdout.txt"); }

 private:
  // The site's home, where stdout.txt is written.
  fs::path out_;
  // -1 before fork, after a failed fork and once killed.
  pid_t pid_ = -1;
};

// Waits up to 60 s for ready; false when it never was.
bool wait_for(const std::function<bool()>& ready) {
  // 3000 tries 20 ms apart gives about 60 seconds, plus whatever time ready itself takes.
  for (int tries = 0; tries < 3000; ++tries) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Quelmar.ini with the data database's server reached on port instead of its own.
void use_data_port(SampleInstallation& site, int port) {
  // Replaces the first line that reads exactly Porta= followed by the test server's port.
  // ControlePorta lines do not match, because the search needs a newline right before Porta. With
  // test port P and port 1, "\nPorta=P\n" becomes "\nPorta=1\n", and only the data database moves.
  std::string ini = testing::read_whole_file(site.folder() / "Quelmar.ini");
  const std::string direct = "\nPorta=" + std::to_string(testing::test_server_port()) + "\n";
  const std::size_t at = ini.find(direct);
  // An ASSERT in a void function returns from this function only; the caller carries on with the
  // file unchanged.
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, direct.size(), "\nPorta=" + std::to_string(port) + "\n");
  // trunc rewrites the whole settings file with the edited text.
  std::ofstream(site.folder() / "Quelmar.ini", std::ios::trunc) << ini;
}

// Every test runs with DISPLAY unset and a fresh publication of its own, whose server the sites in
// each test are pointed at.
class OperatorCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so DISPLAY is already unset when own_ starts.
  testing::ScopedEnv display_{"DISPLAY", nullptr};
  testing::OwnPublication own_;
};

// A JSON plan of every box must leave the databases, the program folder and the settings exactly
// as they were, and send the server only reads. The real run afterwards must apply the same
// versions and fetch the same packages, in the same order.
TEST_F(OperatorCommandsTest, PlanListsWhatTheRunThenAppliesAndChangesNothing) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // A file of the distribution site that start-up would fetch first.
  fs::remove(site.folder() / "ssleay32.dll");
  // Start-up fetches from the test's own server instead of the default site.
  const testing::ScopedEnv dist("LUMETRA_DIST_URL", (own_.server.origin() + "/").c_str());
  // Start-up fetches it before the settings, and their CABundle, are read.
  const testing::ScopedEnv ca("LUMETRA_CA_BUNDLE", own_.server.ca_file().c_str());
  const auto everything = profile_args({"--plan"});
  const std::vector<std::string> boxes = {"--update", "db,program,pdv,nfe,nfse"};
  std::vector<std::string> plan_args = everything;
  plan_args.insert(plan_args.end(), boxes.begin(), boxes.end());
  plan_args.push_back("--json");
  // -log is added so that the plan must not write the log even when asked to.
  plan_args.push_back("-log");  // a plan writes no update log all the same

  // Digests taken first; each is compared right after the plan ends.
  const std::string databases_before = databases_digest(site);
  const std::string folder_before = folder_digest(site.folder());
  const std::string settings_before = folder_digest(site.home() / "config");
  const testing::ProgramRun plan = site.run(plan_args);
  // Status 10 is the plan's answer when there is something to change; the no-change plan further
  // down exits 0.
  ASSERT_EQ(plan.exit_status, 10) << plan.out << plan.err;
  EXPECT_EQ(databases_digest(site), databases_before);
  EXPECT_EQ(folder_digest(site.folder()), folder_before);
  EXPECT_EQ(folder_digest(site.home() / "config"), settings_before);
  std::vector<std::string> requests;
  std::istringstream request_log(own_.server.requests());
  // Only lines that hold a double quote are counted as requests.
  for (std::string line; std::getline(request_log, line);)
    if (line.find("\"") != std::string::npos) requests.push_back(line);
  // The plan asks the server for what it needs: a log without lines would check nothing.
  EXPECT_FALSE(requests.empty());
  // Every request must be a read, GET or HEAD, and none may carry atualizado, the run's report.
  for (const std::string& line : requests) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.find("\"GET ") != std::string::npos ||
                line.find("\"HEAD ") != std::string::npos);
    EXPECT_EQ(line.find("atualizado"), std::string::npos) << "no report";
    // A package's directory only, by a range request, as the run asks it first.
    if (line.find("\"GET ") != std::string::npos && line.find("/download?") != std::string::npos) {
      EXPECT_NE(line.find(" range=bytes=-"), std::string::npos) << "no download";
    }
  }

  const JsonValue document = JsonValue::parse(plan.out);
  ASSERT_TRUE(document.is_object()) << plan.out;
  EXPECT_EQ(document.get("resultado").as_string(), "mudancas");
  // Exactly one start-up file, the one removed above.
  ASSERT_EQ(document.get("arquivos_iniciais").size(), 1u);
  EXPECT_EQ(document.get("arquivos_iniciais").at(0).as_string(), "ssleay32.dll");
  const JsonValue database = document.get("banco_de_dados");
  EXPECT_EQ(database.get("versao").as_string(), "1.2.5.0");
  EXPECT_EQ(database.get("disponivel").as_string(), "1.2.8.0");
  std::vector<std::string> planned_versions;
  for (const JsonValue& version : database.get("versoes").elements()) {
    planned_versions.push_back(version.get("versao").as_string());
    EXPECT_EQ(version.get("utf8mb4").as_bool(), version.get("versao").as_string() == "1.2.7.0");
    // Each planned version runs at least one statement, counting its initial script, its list and
    // its final script together.
    EXPECT_GT(version.get("inicial").as_int64() + version.get("lista").as_int64() +
                  version.get("final").as_int64(),
              0);
  }
  EXPECT_EQ(database.get("personalizacao").size(), 9u);
  std::vector<std::string> planned_packages;
  for (const JsonValue& package : document.get("pacotes").elements()) {
    planned_packages.push_back(package.get("arquivo").as_string());
    // tamanho must match the size of the published zip on disk.
    const fs::path published = own_.root() / "arquivos" / package.get("arquivo").as_string();
    const auto size = static_cast<std::int64_t>(fs::file_size(published));
    EXPECT_EQ(package.get("tamanho").as_int64(), size);
    // Nothing of these packages is installed yet: each is fetched whole or in parts.
    EXPECT_FALSE(package.get("atual").as_bool());
    // A package is either fetched whole, costing its full size, or by changed entries, costing at
    // most half of it here.
    if (package.get("inteiro").as_bool()) {
      EXPECT_EQ(package.get("bytes").as_int64(), size);
    } else {
      EXPECT_GT(package.get("entradas").as_int64(), 0);
      EXPECT_GT(package.get("bytes").as_int64(), 0);
      EXPECT_LE(package.get("bytes").as_int64() * 2, size);
    }
  }

  // The real run applies exactly these versions and fetches exactly these packages.
  const std::size_t planned_requests = own_.server.request_targets().size();
  std::vector<std::string> run_args = profile_args({"--headless"});
  run_args.insert(run_args.end(), boxes.begin(), boxes.end());
  run_args.push_back("-log");
  const testing::ProgramRun run = site.run(run_args);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::vector<std::string> applied_versions;
  // Each version the run applies is logged after this marker. The text up to the next '\r' is the
  // version, since log lines end in CRLF.
  const std::string marker = ": ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO ";
  const std::string log = site.update_log();
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    applied_versions.push_back(log.substr(start, log.find('\r', start) - start));
  }
  EXPECT_EQ(applied_versions, planned_versions);
  std::vector<std::string> fetched_packages;
  const std::vector<std::string> targets = own_.server.request_targets();
  // planned_requests counted the requests made before the run, so the run's own requests start at
  // that index.
  for (std::size_t i = planned_requests; i < targets.size(); ++i) {
    const std::string& target = targets[i];
    const std::size_t name = target.find("filename=");
    if (target.find("/download?") == std::string::npos || name == std::string::npos) continue;
    // Takes the value after filename= up to the next &; with no &, find gives npos and substr
    // takes the rest. "download?filename=nfe.zip&x=1" gives "nfe.zip".
    const std::string file = target.substr(name + 9, target.find('&', name) - name - 9);
    // A package may take several requests (its directory first, then the parts that changed).
    if (file.find(".zip") != std::string::npos &&
        (fetched_packages.empty() || fetched_packages.back() != file))
      fetched_packages.push_back(file);
  }
  // Requests for one package come one after another, so a new entry starts only when the name
  // changes. The list then compares with the plan's in order.
  EXPECT_EQ(fetched_packages, planned_packages);
  // The start-up file that the plan only named has now been fetched.
  EXPECT_TRUE(fs::exists(site.folder() / "ssleay32.dll"));

  // Up to date now: the database box alone still refreshes the personalization, no box at all
  // changes nothing.
  const testing::ProgramRun nothing = site.run({"--plan", "--profile", "Loja", "--update", "none"});
  // With no box at all, a current installation plans nothing and exits 0.
  EXPECT_EQ(nothing.exit_status, 0) << nothing.out << nothing.err;
  EXPECT_NE(nothing.out.find("Nada a fazer"), std::string::npos) << nothing.out;

  // The packages just installed are current: their directories match every installed file, so
  // the run would fetch no entry of them.
  const std::vector<std::string> packages = {"--update", "program,pdv,nfe,nfse"};
  // Only the package boxes; the database box would still refresh the personalization.
  std::vector<std::string> package_plan = profile_args({"--plan"});
  package_plan.insert(package_plan.end(), packages.begin(), packages.end());
  const testing::ProgramRun current = site.run(package_plan);
  EXPECT_EQ(current.exit_status, 0) << current.out << current.err;
  EXPECT_NE(current.out.find("Nada a fazer: a atualização não mudaria nada."), std::string::npos)
      << current.out;
  // Each package is named with its remote path, followed by the folder it is installed in.
  for (const std::string& remote : planned_packages)
    EXPECT_NE(current.out.find(" (" + remote + ") em "), std::string::npos) << current.out;
  // One "nada a baixar" line per planned package.
  EXPECT_EQ(count_of(current.out, ": atualizado, nada a baixar\n"), planned_packages.size())
      << current.out;

  // The request log's length in characters, so substr(logged) below is exactly what the next run
  // adds.
  const std::size_t logged = own_.server.requests().size();
  std::vector<std::string> package_run = profile_args({"--headless"});
  package_run.insert(package_run.end(), packages.begin(), packages.end());
  const testing::ProgramRun again = site.run(package_run);
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  std::istringstream run_log(own_.server.requests().substr(logged));
  std::size_t directories = 0;
  for (std::string line; std::getline(run_log, line);) {
    // Only download requests for zip files are checked; other lines are skipped.
    if (line.find("/download?") == std::string::npos || line.find(".zip") == std::string::npos)
      continue;
    SCOPED_TRACE(line);
    // The last 65536 bytes are the directory request; no part of any package follows.
    EXPECT_NE(line.find(" range=bytes=-65536"), std::string::npos) << "only the directory";
    ++directories;
  }
  // One directory request per package, and nothing more.
  EXPECT_EQ(directories, planned_packages.size());
}

// The bytes a logged request asked for ("range=bytes=120-199" asks 80); 0 for none.
std::int64_t range_bytes(const std::string& line) {
  // Reads "first-last" after range=bytes=, so "120-199" gives 199 - 120 + 1 = 80. A suffix range
  // such as "-65536" reads as the number -65536, then finds no dash and gives 0. "120-" with no
  // end also gives 0.
  const std::size_t at = line.find(" range=bytes=");
  if (at == std::string::npos) return 0;
  std::istringstream range(line.substr(at + 13));
  std::int64_t first = 0, last = 0;
  char dash = 0;
  if (!(range >> first >> dash >> last) || dash != '-') return 0;
  return last - first + 1;
}

// The NFe package of a JSON plan of the NFe box alone, which must find changes and write
// nothing (not even a .download); no value, with the test failed, otherwise.
JsonValue planned_nfe_package(SampleInstallation& site) {
  // The folder digest also covers any partial .download file the plan might leave behind.
  const std::string folder_before = folder_digest(site.folder());
  const testing::ProgramRun plan = site.run(profile_args({"--plan", "--update", "nfe", "--json"}));
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void. On failure, the caller gets an empty JsonValue and stops at its own ASSERT_TRUE
  // on is_object.
  EXPECT_EQ(plan.exit_status, 10) << plan.out << plan.err;
  EXPECT_EQ(folder_digest(site.folder()), folder_before) << "nothing written, no .download";
  const JsonValue document = JsonValue::parse(plan.out);
  // Exactly one package, since only the nfe box was asked for.
  if (!document.is_object() || document.get("pacotes").size() != 1) {
    ADD_FAILURE() << "not a plan of one package: " << plan.out;
    return JsonValue();
  }
  return document.get("pacotes").at(0);
}

// After a complete install, changing one installed file makes the plan count one changed entry.
// The run must then fetch exactly that entry's bytes.
TEST_F(OperatorCommandsTest, PlanCountsTheChangedEntriesTheRunThenFetches) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const testing::ProgramRun install = site.run(profile_args({"--headless", "--update", "nfe"}));
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  const fs::path schemas = site.folder() / "nfe" / "schemas";
  // Overwrites one file of the installed package, so its content no longer matches the package's
  // directory.
  std::ofstream(schemas / "versao.txt", std::ios::trunc) << "antiga\n";

  const JsonValue package = planned_nfe_package(site);
  ASSERT_TRUE(package.is_object());
  EXPECT_FALSE(package.get("atual").as_bool());
  EXPECT_FALSE(package.get("inteiro").as_bool());
  // One file differs, so one entry.
  EXPECT_EQ(package.get("entradas").as_int64(), 1);
  const std::int64_t bytes = package.get("bytes").as_int64();
  EXPECT_GT(bytes, 0);
  // One changed entry costs less than half the package here, so the plan must choose parts over
  // the whole.
  EXPECT_LT(bytes * 2, package.get("tamanho").as_int64());

  const testing::ProgramRun text = site.run(profile_args({"--plan", "--update", "nfe"}));
  EXPECT_EQ(text.exit_status, 10) << text.out << text.err;
  // The text plan states the same count and byte total as the JSON one.
  EXPECT_NE(
      text.out.find("nfe.zip (schemas/nfe.zip) em " + schemas.string() +
                    ": baixaria 1 entrada(s) alterada(s), " + std::to_string(bytes) + " bytes\n"),
      std::string::npos)
      << text.out;

  // The run asks the directory, then exactly the bytes the plan named.
  const std::size_t logged = own_.server.requests().size();
  const testing::ProgramRun run = site.run(profile_args({"--headless", "--update", "nfe"}));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::vector<std::int64_t> parts;
  std::istringstream run_log(own_.server.requests().substr(logged));
  // Suffix ranges are the directory requests. What remains are the part requests, each turned into
  // its byte count by range_bytes.
  for (std::string line; std::getline(run_log, line);)
    if (line.find("/download?") != std::string::npos &&
        line.find(" range=bytes=-") == std::string::npos)
      parts.push_back(range_bytes(line));
  // A single part request, of exactly the planned size.
  EXPECT_EQ(parts, std::vector<std::int64_t>{bytes});
  // The run put the published content back over the changed file.
  EXPECT_EQ(testing::read_whole_file(schemas / "versao.txt").find("antiga"), std::string::npos);
}

// Against a server that answers without ranges, the plan must say the package comes whole.
TEST_F(OperatorCommandsTest, PlanSaysAPackageWouldComeWholeFromAServerWithoutRanges) {
  // The --no-ranges option makes this publication's server answer without range support.
  testing::OwnPublication plain({"--no-ranges"});
  SampleInstallation site(plain.server.api(), plain.server.ca_file());
  const JsonValue package = planned_nfe_package(site);
  ASSERT_TRUE(package.is_object());
  const auto size =
      static_cast<std::int64_t>(fs::file_size(plain.root() / "arquivos" / "schemas" / "nfe.zip"));
  EXPECT_FALSE(package.get("atual").as_bool());
  EXPECT_TRUE(package.get("inteiro").as_bool());
  EXPECT_EQ(package.get("tamanho").as_int64(), size);
  // Fetched whole, so bytes equals the package's size.
  EXPECT_EQ(package.get("bytes").as_int64(), size);

  const testing::ProgramRun text = site.run(profile_args({"--plan", "--update", "nfe"}));
  EXPECT_EQ(text.exit_status, 10) << text.out << text.err;
  // The text plan gives the same whole-package size.
  EXPECT_NE(text.out.find(": baixaria o pacote inteiro, " + std::to_string(size) + " bytes\n"),
            std::string::npos)
      << text.out;
}

// The backup folder the plan names must be one that no run has made yet.
TEST_F(OperatorCommandsTest, PlanNamesABackupFolderThatDoesNotExistYet) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // Gives an empty string when the output is not JSON, which the ASSERT_FALSE below catches.
  const auto planned_folder = [&] {
    const testing::ProgramRun plan =
        site.run({"--plan", "--profile", "Loja", "--update", "db", "--json"});
    EXPECT_EQ(plan.exit_status, 10) << plan.out << plan.err;
    const JsonValue document = JsonValue::parse(plan.out);
    return document.is_object()
               ? document.get("banco_de_dados").get("backup").get("pasta").as_string()
               : std::string();
  };
  const fs::path first = planned_folder();
  ASSERT_FALSE(first.empty());
  // A run earlier in the same minute took that name, and one after it the next.
  fs::create_directories(first);
  // With both the plain name and the -001 name taken, the plan must move on to another name in the
  // same parent.
  fs::create_directories(first.string() + "-001");
  const fs::path second = planned_folder();
  EXPECT_FALSE(fs::exists(second)) << second;
  // A later name, but still in the same backup root.
  EXPECT_EQ(second.parent_path(), first.parent_path());
}

// The text plan lists each of the four versions with its statement counts, beginning with its
// initial script.
TEST_F(OperatorCommandsTest, PlanCountsTheStatementsOfEachVersion) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const testing::ProgramRun plan = site.run({"--plan", "--profile", "Loja", "--update", "db"});
  ASSERT_EQ(plan.exit_status, 10) << plan.out << plan.err;
  EXPECT_TRUE(has_lines_in_order(plan.out, {"Versões a aplicar, uma a uma:"})) << plan.out;
  for (const char* version : {"1.2.6.0", "1.2.7.0", "1.2.7.1", "1.2.8.0"})
    EXPECT_NE(plan.out.find(std::string("  ") + version + ": script inicial "), std::string::npos)
        << plan.out;
}

// A plan that cannot finish must exit 1 with its fault line and must not say there is nothing to
// do. Each case spoils the published version folder or the settings; the loop puts both back after
// it.
TEST_F(OperatorCommandsTest, AFaultWhilePlanningIsNoNothingToDo) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const fs::path banco = own_.root() / "banco";
  const fs::path kept = site.home() / "banco";
  // A copy of the published version folder, kept to put back after each case.
  fs::copy(banco, kept, fs::copy_options::recursive);
  struct Case {
    const char* fault;
    std::function<void()> make;
    const char* update;
  };
  const std::vector<Case> cases = {
      {"a version's command list damaged",
       [&] { std::ofstream(banco / "1.2.7.0" / "tabelas.json") << "{\"not\": \"an array\"}"; },
       "db"},
      {"the next version asked for mid-walk answered with an error",
       [&] {
         // A file stands where the version's folder was, so the server cannot answer the request
         // for that version.
         fs::remove_all(banco / "1.2.7.1");
         std::ofstream(banco / "1.2.7.1") << "not a folder\n";
       },
       "db"},
      {"the update server gone",
       [&] {
         // Settings pointing the update server at a port on which nothing answers.
         site.write_settings("https://127.0.0.1:1/api/V1/", own_.server.ca_file(), "127.0.0.1");
       },
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault is made before the plan runs, and undone at the end of the iteration.
    c.make();
    const testing::ProgramRun plan =
        site.run({"--plan", "--profile", "Loja", "--update", c.update});
    EXPECT_EQ(plan.exit_status, 1) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("Não foi possível concluir o plano:"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("Nada a fazer"), std::string::npos) << plan.out;
    // The published folder and the settings are put back before the next case.
    fs::remove_all(banco);
    fs::copy(kept, banco, fs::copy_options::recursive);
    site.write_settings(own_.server.api(), own_.server.ca_file(), "127.0.0.1");
  }
}

// Two station sessions make the run refuse. With -iu the plan goes past them and shows changes
// again, until another session holds the update lock, which -iu does not override.
TEST_F(OperatorCommandsTest, PlanRefusesWhereTheRunWouldStop) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const auto first = testing::station_session(site.data());
  const auto second = testing::station_session(site.data());
  const testing::ProgramRun plan = site.run({"--plan", "--profile", "Loja", "--update", "db"});
  EXPECT_EQ(plan.exit_status, 2) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("A atualização seria recusada: Feche todos os programas conectados"),
            std::string::npos)
      << plan.out;
  const testing::ProgramRun ignored =
      site.run({"--plan", "--profile", "Loja", "--update", "db", "-iu"});
  EXPECT_EQ(ignored.exit_status, 10) << ignored.out << ignored.err;

  // Another run holding the update lock.
  const Result<QueryResult> taken =
      first->query("SELECT GET_LOCK(CONCAT('lumetra_atualizacao_', MD5(DATABASE())), 0)");
  // GET_LOCK with a timeout of 0 returns 1 only when the lock was free and this session now holds
  // it. The name is built on the server from the MD5 of the session's current database.
  ASSERT_TRUE(taken.ok() && taken.value().rows[0][0] == "1");
  const testing::ProgramRun locked =
      site.run({"--plan", "--profile", "Loja", "--update", "db", "-iu"});
  // Refused with status 2 even with -iu.
  EXPECT_EQ(locked.exit_status, 2) << locked.out << locked.err;
  EXPECT_NE(locked.out.find("Outra atualização deste banco de dados está em andamento, pela "
                            "estação 127.0.0.2."),
            std::string::npos)
      << locked.out;
}

// For both commands, an unknown profile goes to standard error together with the names of the
// profiles that do exist, and nothing goes to standard output. With --json, the same line and the
// list go out as JSON instead.
TEST_F(OperatorCommandsTest, AnUnknownProfileIsNamedWithTheOnesThereAre) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string line =
      "A conexão \"Matriz\" não existe em Quelmar.ini. Conexões existentes: Loja.";
  for (const char* command : {"--status", "--plan"}) {
    SCOPED_TRACE(command);
    const testing::ProgramRun text = site.run({command, "--profile", "Matriz"});
    EXPECT_EQ(text.exit_status, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find(line), std::string::npos) << text.err;

    // The = form of --profile.
    const testing::ProgramRun json = site.run({command, "--profile=Matriz", "--json"});
    EXPECT_EQ(json.exit_status, 2);
    const JsonValue document = JsonValue::parse(json.out);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document.get("erro").as_string(), line);
    EXPECT_EQ(document.get("conexoes").at(0).as_string(), "Loja");
  }
}

// After a successful database run, status shows the new version, no update in progress, no
// cut-short version, and the last run's result.
TEST_F(OperatorCommandsTest, StatusAfterACleanRun) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const testing::ProgramRun status = site.run(profile_args({"--status"}));
  EXPECT_EQ(status.exit_status, 0) << status.out << status.err;
  EXPECT_TRUE(has_lines_in_order(
      status.out, {"Banco de dados: versão 1.2.8.0, registro DEMO-0001",
                   "Atualizando (tbl_versao.atualizar): 0 - nenhuma atualização em andamento",
                   "Nenhuma versão interrompida", "Nenhuma estação atualizando agora",
                   "Versão disponível no servidor: 1.2.8.0"}))
      << status.out;
  // The last run's line gives its result, its time and its exit code.
  EXPECT_NE(status.out.find("\nÚltima execução: sucesso em "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(", código de saída 0\n"), std::string::npos) << status.out;

  const JsonValue document = JsonValue::parse(site.run(profile_args({"--status", "--json"})).out);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.get("dados").get("versao").as_string(), "1.2.8.0");
  EXPECT_EQ(document.get("ultima_execucao").get("saida").as_int64(), 0);
  // Dates as the report writes them; what there is not, null.
  // "2026-12-13T02:00:00Z": a digit wherever the pattern has a 9, the rest as it stands.
  const auto utc = [](const std::string& text) {
    // Accepts text only when its length matches the pattern, with a digit at each 9 and the same
    // character elsewhere. A text with a space where the T stands fails at that position; one a
    // character longer fails on length.
    const std::string pattern = "9999-99-99T99:99:99Z";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != pattern[i])
        return false;
    return true;
  };
  // The start and end of the last run, in that format.
  for (const char* key : {"inicio", "fim"})
    EXPECT_TRUE(utc(document.get("ultima_execucao").get(key).as_string()))
        << document.get("ultima_execucao").get(key).as_string();
  // A loop of one key: after a clean run, the data section's error is null.
  for (const char* key : {"erro"}) EXPECT_EQ(document.get("dados").get(key).kind(), "null");
  EXPECT_EQ(document.get("programas").get("Vendrix.exe").kind(), "null");
  // The newest backup is a folder in the site's backup root that holds the data dump, shop.sql.
  const fs::path backup = document.get("backup_mais_recente").as_string();
  EXPECT_EQ(backup.parent_path(), site.folder() / "backup");
  EXPECT_TRUE(fs::is_regular_file(backup / "shop.sql"));
}

// With the data database unreachable, status still exits 0. It marks what it could not read,
// claims nothing about versions or stations, and shows no raw client error; the plan then fails.
TEST_F(OperatorCommandsTest, WithTheDatabaseDownNothingUnreadIsAsserted) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // Port 1 in the settings, where the connection is refused.
  use_data_port(site, 1);
  const std::string unreachable =
      "Banco de dados inacessível: o servidor de banco de dados não respondeu (servidor "
      "127.0.0.1:1, conexão \"Loja\")\n";
  const testing::ProgramRun status = site.run(profile_args({"--status"}));
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_TRUE(has_lines_in_order(
      status.out,
      {unreachable.substr(0, unreachable.size() - 1),
       "Versão interrompida e estação atualizando: não lidas (banco de dados inacessível)"}))
      << status.out;
  // Neither the lines that report all is quiet nor the raw connection error may appear.
  for (const char* never :
       {"Nenhuma versão interrompida", "Nenhuma estação atualizando agora", "Can't connect"})
    EXPECT_EQ(status.out.find(never), std::string::npos) << never << "\n" << status.out;

  const JsonValue document = JsonValue::parse(site.run(profile_args({"--status", "--json"})).out);
  ASSERT_TRUE(document.is_object());
  EXPECT_FALSE(document.get("dados").get("acessivel").as_bool());
  // Values that were not read are null, not empty or zero.
  for (const char* key : {"versao", "registro", "atualizar"})
    EXPECT_EQ(document.get("dados").get(key).kind(), "null") << key;

  // The plan says first that it could not read the version, and shows none.
  const testing::ProgramRun plan = site.run(profile_args({"--plan"}));
  // A plan that has no database version cannot finish, so it exits with status 1.
  EXPECT_EQ(plan.exit_status, 1) << plan.err;
  EXPECT_NE(plan.out.find("\"\nNão foi possível concluir o plano:\n"), std::string::npos)
      << plan.out;
  EXPECT_NE(plan.out.find("\nVersão do banco de dados: não lida; disponível: 1.2.8.0\n"),
            std::string::npos)
      << plan.out;
}

// An update stopped inside its first version. While it runs, status reports it at work. After it
// is killed, status names the version and the count of statements in the journal.
TEST_F(OperatorCommandsTest, StatusShowsAVersionCutShortAndWhoHoldsTheLock) {
  // A statement that waits, after others, in the first version's initial script.
  const fs::path initial = own_.root() / "banco" / "1.2.6.0" / "inicial.sql";
  // Appended to the published script before the site is made, so the site's run fetches the script
  // with the wait in it.
  std::ofstream(initial, std::ios::app) << "\n^SELECT SLEEP(20)^\n";
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string journal = quote_identifier(site.data()) + ".lumetra_journal";
  {
    // -ib skips the backup, so the run goes straight to the database stage.
    BackgroundRun run(site, profile_args({"--headless", "--update", "db", "-ib"}));
    // Ready once the journal table exists and has at least one row; the sleep then holds the run
    // where it is.
    ASSERT_TRUE(wait_for([&] {
      return site.rows("select count(*) from information_schema.TABLES where TABLE_SCHEMA = '" +
                       site.data() + "' and TABLE_NAME = 'lumetra_journal'")[0][0] == "1" &&
             site.rows("select count(*) from " + journal)[0][0] != "0";
    })) << run.out();
    // Holding the lock: another run is at work.
    const testing::ProgramRun during = site.run(profile_args({"--status"}));
    EXPECT_EQ(during.exit_status, 0) << during.err;
    EXPECT_NE(during.out.find("Atualizando (tbl_versao.atualizar): 1 - atualização em andamento"),
              std::string::npos)
        << during.out;
    EXPECT_NE(during.out.find("Atualização em andamento pela estação "), std::string::npos)
        << during.out;
    EXPECT_NE(during.out.find(", em andamento\n"), std::string::npos) << during.out;
    // Killed inside the scope, so the destructor later does nothing.
    run.kill_group();
  }
  // Read after the kill: this is the count status must repeat.
  const std::string done = site.rows("select count(*) from " + journal)[0][0];
  const testing::ProgramRun after = site.run(profile_args({"--status"}));
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_TRUE(has_lines_in_order(
      after.out,
      {"Atualizando (tbl_versao.atualizar): 1 - a última atualização não terminou (interrompida "
       "ou com falha); refaça a atualização",
       "Versão interrompida: 1.2.6.0, " + done + " comando(s) já executado(s)",
       "Nenhuma estação atualizando agora"}))
      << after.out;
  EXPECT_NE(after.out.find(", não terminou (interrompida)\n"), std::string::npos) << after.out;
  // The waiting statement outlives the killed program on the server; it ends here.
  for (const auto& session :
       site.rows("select ID from information_schema.PROCESSLIST where INFO like 'SELECT SLEEP%'"))
    site.rows("kill " + session[0]);
}

TEST_F(OperatorCommandsTest, StatusNamesTheVersionTheRunWasApplyingWhenCutShort) {
  // A statement that waits, after others, in a later version's initial script: the versions
  // before it are complete, and their completion rows stay until the run's last version.
  const fs::path initial = own_.root() / "banco" / "1.2.7.0" / "inicial.sql";
  std::ofstream(initial, std::ios::app) << "\n^SELECT SLEEP(20)^\n";
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string journal = quote_identifier(site.data()) + ".lumetra_journal";
  const std::string done_in_version =
      "select count(*) from " + journal +
      " where versao = '1.2.7.0' and parte <> 'concluida' and pendente = 0";
  // Matched on DB as well, since other tests share the server; the DB column holds the session's
  // current database.
  const std::string this_sleep =
      "select ID from information_schema.PROCESSLIST where INFO like 'SELECT SLEEP(20)%' and DB = "
      "'" +
      site.data() + "'";
  {
    BackgroundRun run(site, profile_args({"--headless", "--update", "db", "-ib"}));
    // Another test's run may sleep on the same server at the same time: only this site's counts.
    ASSERT_TRUE(wait_for([&] { return !site.rows(this_sleep).empty(); })) << run.out();
    EXPECT_NE(run.out().find("Aplicando a versão 1.2.7.0 "), std::string::npos) << run.out();
    run.kill_group();
  }
  // The waiting statement outlives the killed program on the server; ended here, its record
  // is taken back with it.
  for (const auto& session : site.rows(this_sleep)) site.rows("kill " + session[0]);
  const std::string done = site.rows(done_in_version)[0][0];
  ASSERT_NE(done, "0");
  const testing::ProgramRun status = site.run(profile_args({"--status"}));
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_NE(
      status.out.find("\nVersão interrompida: 1.2.7.0, " + done + " comando(s) já executado(s)\n"),
      std::string::npos)
      << status.out;
  const JsonValue document = JsonValue::parse(site.run(profile_args({"--status", "--json"})).out);
  EXPECT_EQ(document.get("versao_interrompida").get("versao").as_string(), "1.2.7.0");
  // The JSON count matches the journal's.
  EXPECT_EQ(
      std::to_string(document.get("versao_interrompida").get("comandos_executados").as_int64()),
      done);
}

// While status waits on a database link that says nothing, the program folder's lock must be free,
// so that a run can start during that wait.
TEST_F(OperatorCommandsTest, StatusLetsGoOfTheFolderLockAtOnce) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // The data database behind a link that says nothing: the status waits there for its answer.
  testing::TcpRelay relay(testing::test_server_port(), "127.0.0.1");
  // The relay accepts connections but, once frozen, passes nothing on.
  relay.freeze();
  // Only the data database goes through the relay.
  use_data_port(site, relay.port());
  const auto status = site.start(profile_args({"--status"}));
  // An accepted connection means the status has reached its database step.
  ASSERT_TRUE(wait_for([&] { return relay.accepted() > 0; })) << site.out_so_far();
  // A run started meanwhile finds the program folder free.
  const Result<FolderLock> lock = FolderLock::acquire(site.folder());
  // Taken while the status is still waiting.
  EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.failure().message);
  // Still running, so the lock was free during the wait and not only after the status ended.
  EXPECT_TRUE(status->running());
}

// The atualizar flag is raised by hand. Status must tell a run at work from one cut short by which
// locks are held, not by the flag.
TEST_F(OperatorCommandsTest, StatusTellsARunAtWorkFromOneCutShort) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // The flag a run raises for each version and lowers at its end.
  site.execute("update " + quote_identifier(site.data()) + ".tbl_versao set atualizar = 1");
  const std::string at_work = "Atualizando (tbl_versao.atualizar): 1 - atualização em andamento\n";
  struct Case {
    const char* what;
    std::function<std::any()> hold;  // the locks a run would hold, for as long as it lives
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"nothing held: the run was cut short",
       [] { return std::any(); },
       {"Atualizando (tbl_versao.atualizar): 1 - a última atualização não terminou (interrompida "
        "ou com falha); refaça a atualização\n",
        "Nenhuma estação atualizando agora\n"}},
      {"a run in this program folder, before or after its database stage",
       [&] {
         // Holds the folder lock, as a run in this folder would.
         Result<FolderLock> lock = FolderLock::acquire(site.folder());
         EXPECT_TRUE(lock.ok());
         // Wrapped in a shared_ptr because std::any needs a copyable type. The lock lives until
         // held is destroyed at the end of the iteration.
         return std::make_any<std::shared_ptr<FolderLock>>(
             std::make_shared<FolderLock>(std::move(lock).value()));
       },
       {at_work, "Atualização em andamento nesta estação\n"}},
      {"an idle window open on the program folder: a run cut short all the same",
       [&] {
         // A folder mark, as an idle window leaves it; it must not read as a run at work.
         Result<FolderMark> mark = FolderMark::place(site.folder());
         EXPECT_TRUE(mark.ok());
         return std::make_any<std::shared_ptr<FolderMark>>(
             std::make_shared<FolderMark>(std::move(mark).value()));
       },
       {"Atualizando (tbl_versao.atualizar): 1 - a última atualização não terminou",
        "Janela do Lumetra aberta nesta estação, sem atualização em andamento (não impede as "
        "execuções)\n",
        "Nenhuma estação atualizando agora\n"}},
      {"a run at another station, holding the update lock",
       [&] {
         // A session of another station, holding the update lock.
         std::shared_ptr<DbConnection> station = testing::station_session(site.data());
         EXPECT_TRUE(
             station->query("SELECT GET_LOCK(CONCAT('lumetra_atualizacao_', MD5(DATABASE())), 0)")
                 .ok());
         return std::make_any<std::shared_ptr<DbConnection>>(station);
       },
       {at_work, "Atualização em andamento pela estação 127.0.0.2 (bloqueio há "}},
      {"a run on the database server's computer, which the server sees as localhost",
       [&] {
         // Connected directly, the server sees the test's own machine as localhost, and status
         // shows the local computer name instead.
         auto station = std::make_shared<DbConnection>();
         EXPECT_TRUE(station->connect(testing::root_settings(site.data())).ok());
         EXPECT_TRUE(
             station->query("SELECT GET_LOCK(CONCAT('lumetra_atualizacao_', MD5(DATABASE())), 0)")
                 .ok());
         return std::make_any<std::shared_ptr<DbConnection>>(station);
       },
       {at_work,
        "Atualização em andamento pela estação " + LocalComputerName() + " (bloqueio há "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held only for this iteration's status run.
    const std::any held = c.hold();
    const testing::ProgramRun status = site.run(profile_args({"--status"}));
    EXPECT_EQ(status.exit_status, 0) << status.err;
    for (const std::string& line : c.says)
      EXPECT_NE(status.out.find(line), std::string::npos) << line << status.out;
  }
}

// The backup folder the last run made.
fs::path last_backup(SampleInstallation& site) {
  // Picks the greatest folder name in the backup root. Names begin with a timestamp, so that is
  // the newest; a later folder with a suffix sorts after an earlier plain name. Gives an empty
  // path when the root is empty; directory_iterator throws if the root does not exist.
  fs::path newest;
  for (const auto& entry : fs::directory_iterator(site.folder() / "backup"))
    newest = std::max(newest, entry.path());
  return newest;
}

// A restore of the run's backup with --files must give back both databases and the changed library
// and leave the running program as it is. Before that, it must save the current databases as a
// backup of their own that can undo the restore.
TEST_F(OperatorCommandsTest, RestorePutsBothDatabasesBackAsTheyWere) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string before = databases_digest(site);
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db", "-log"})).exit_status, 0);
  const std::string updated = databases_digest(site);
  ASSERT_NE(updated, before);
  const fs::path backup = last_backup(site);
  const std::string library_before = testing::read_whole_file(site.folder() / "libeay32.dll");
  // The library is changed after the backup, so --files has something to put back.
  std::ofstream(site.folder() / "libeay32.dll", std::ios::trunc) << "changed since\n";
  // The backup's copy of the program is never put over the running one.
  std::ofstream(backup / "lumetra", std::ios::trunc) << "not a program\n";
  // The running program's bytes, to compare after the restore.
  const std::string program = testing::read_whole_file(site.program());

  const testing::ProgramRun restore =
      site.run(profile_args({"--restore", "latest", "--yes", "--files"}));
  ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  // The date is read from the folder name: characters 0-3 are the year, 4-5 the month, 6-7 the
  // day, 8-9 the hour and 10-11 the minute. So "202001010000" reads "01/01/2020 00:00".
  EXPECT_TRUE(has_lines_in_order(
      restore.out,
      {"Iniciando restauração...",
       "Backup de " + backup.filename().string().substr(6, 2) + "/" +
           backup.filename().string().substr(4, 2) + "/" + backup.filename().string().substr(0, 4) +
           " " + backup.filename().string().substr(8, 2) + ":" +
           backup.filename().string().substr(10, 2) + " (" + backup.string() +
           "), banco de dados na versão 1.2.5.0",
       "Versão atual do banco de dados: 1.2.8.0", "========== RESTAURAÇÃO ==========",
       "Restaurando banco de dados...", "Restaurando banco de controle...",
       "Restaurando arquivos do programa...", "Restauração concluída com sucesso."}))
      << restore.out;
  // Both databases are back as they were before the update.
  EXPECT_EQ(databases_digest(site), before);
  EXPECT_EQ(testing::read_whole_file(site.folder() / "libeay32.dll"), library_before);
  EXPECT_EQ(testing::read_whole_file(site.program()), program);
  EXPECT_NE(site.update_log().find(": Restauração concluída com sucesso.\r\n"), std::string::npos);

  // The databases as they were before the restore, copied first into a backup of their own,
  // which is named and can itself be restored; "latest" still means the run's backup.
  const fs::path copy = last_backup(site);
  // After the restore, the newest folder is the copy it made; after the 12-digit stamp comes its
  // suffix.
  EXPECT_EQ(copy.filename().string().substr(12), "-antes-da-restauracao");
  const std::string named = "Cópia dos bancos de dados atuais em " + copy.string();
  EXPECT_TRUE(has_lines_in_order(restore.out, {named + " (restaure-a com --restore para desfazer "
                                                       "esta restauração).",
                                               "Restaurando banco de dados..."}))
      << restore.out;
  EXPECT_NE(site.update_log().find(": " + named), std::string::npos) << site.update_log();
  // Restoring the copy brings back the updated databases.
  const testing::ProgramRun undone = site.run(profile_args({"--restore", copy.string(), "--yes"}));
  EXPECT_EQ(undone.exit_status, 0) << undone.out << undone.err;
  EXPECT_EQ(databases_digest(site), updated);
  // latest skips the copy, even though last_backup would pick it.
  const testing::ProgramRun latest = site.run(profile_args({"--restore", "latest", "--yes"}));
  EXPECT_NE(latest.out.find("(" + backup.string() + ")"), std::string::npos) << latest.out;
  EXPECT_EQ(databases_digest(site), before);
}

// A backup copy with a damaged or missing program file, or without its record of contents, must be
// refused with status 2 before anything changes.
TEST_F(OperatorCommandsTest, RestoreOfProgramFilesRefusesACopyItCannotShowIsWhole) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const fs::path backup = last_backup(site);
  struct Case {
    const char* what;
    std::function<void(const fs::path& copy)> spoil;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a library cut to nothing, as a full disk leaves it",
       [](const fs::path& copy) { fs::resize_file(copy / "libeay32.dll", 0); }, "libeay32.dll"},
      {"a library of the same size with other bytes",
       [](const fs::path& copy) {
         const std::string bytes = testing::read_whole_file(copy / "libeay32.dll");
         std::ofstream(copy / "libeay32.dll", std::ios::trunc | std::ios::binary)
             << std::string(bytes.size(), 'x');
       },
       "libeay32.dll"},
      {"a settings file that is gone",
       [](const fs::path& copy) { fs::remove(copy / "Quelmar.ini"); }, "Quelmar.ini"},
      {"a backup without its record",
       [](const fs::path& copy) { fs::remove(copy / "conteudo.sha256"); }, "conteudo.sha256"},
  };
  const std::string databases = databases_digest(site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept outside the backup root, so latest never picks it.
    const fs::path copy = site.home() / "202001010000-estragado";
    // Removed first, so each case starts from a fresh copy of the backup.
    fs::remove_all(copy);
    // Copies the backup's files into the case's own folder.
    fs::copy(backup, copy);
    c.spoil(copy);
    // The library now differs in the program folder, so a restore that went ahead would show in
    // the folder digest.
    std::ofstream(site.folder() / "libeay32.dll", std::ios::trunc) << "changed since\n";
    const std::string folder = folder_digest(site.folder());

    const testing::ProgramRun run =
        site.run(profile_args({"--restore", copy.string(), "--yes", "--files"}));
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    // The refusal names the file at fault.
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Restauração concluída com sucesso."), std::string::npos) << run.out;
    EXPECT_EQ(folder_digest(site.folder()), folder);
    EXPECT_EQ(databases_digest(site), databases);
  }
}

// A restore refuses where the run refuses, and also when it cannot first copy the current
// databases. Each refusal exits 2 and leaves the databases as they were after the update. The
// operator's switches then force it past both.
TEST_F(OperatorCommandsTest, RestoreRefusesWhereTheRunWouldAndWithoutACopyOfTheDatabases) {
  const std::string display = testing::xvfb_display();
  // The window case needs the fixture's virtual display.
  ASSERT_FALSE(display.empty()) << "the xvfb fixture is not running";
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const std::string updated = databases_digest(site);
  const std::string backup = last_backup(site).string();
  // A dump tool that fails, found in the program folder before the real one.
  const fs::path failing_tool = site.home() / "tools" / "mysqldump";
  // Kept in the home, and copied into the program folder only for the case that needs it.
  fs::create_directories(failing_tool.parent_path());
  // Writes an error on standard error and exits 2.
  std::ofstream(failing_tool) << "#!/bin/sh\necho 'mysqldump: falha simulada' >&2\nexit 2\n";
  fs::permissions(failing_tool, fs::perms::owner_all);

  struct Case {
    const char* what;
    std::function<std::any()> make;  // what it holds lasts for the run
    std::vector<std::string> extra;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"the Quelmar window open",
       [&] {
         // Set in the test's own process, so the run inherits it; unsetenv removes it after the
         // case.
         setenv("DISPLAY", display.c_str(), 1);
         return std::make_any<std::shared_ptr<testing::XWindow>>(
             std::make_shared<testing::XWindow>(display, "Quelmar."));
       },
       {},
       "Encerre o Quelmar antes de restaurar o backup."},
      {"a station working in the data database",
       [&] {
         return std::make_any<std::shared_ptr<DbConnection>>(testing::station_session(site.data()));
       },
       {},
       "Estação conectada aos bancos de dados: 127.0.0.2"},
      {"a hosted database server",
       [&] {
         // A database server host that is not local, which the restore refuses to work on.
         site.write_settings(own_.server.api(), own_.server.ca_file(), "db1.tarvion.example");
         return std::any();
       },
       {},
       "usa um servidor de banco de dados da Tarvion"},
      {"the copy of the current databases failing",
       [&] {
         // The failing tool now sits in the program folder, where the restore's copy of the
         // databases finds it.
         fs::copy_file(failing_tool, site.folder() / "mysqldump");
         return std::any();
       },
       {},
       "Restauração recusada: a cópia dos bancos de dados atuais não foi feita. Os bancos de "
       "dados não foram alterados."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner braces end held, closing the window or session, before the cleanup below.
      const std::any held = c.make();
      std::vector<std::string> args = profile_args({"--restore", backup, "--yes"});
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const testing::ProgramRun run = site.run(args);
      EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
      // Refused before any loading began.
      EXPECT_EQ(run.out.find("Restaurando banco de dados..."), std::string::npos) << run.out;
      EXPECT_EQ(databases_digest(site), updated);
    }
    // Each case's change is undone, so the next case sees only its own.
    unsetenv("DISPLAY");
    site.write_settings(own_.server.api(), own_.server.ca_file(), "127.0.0.1");
    fs::remove(site.folder() / "mysqldump");
  }

  // The operator's switches let it go ahead: -iu past a connected station, -ib without a copy.
  const auto station = testing::station_session(site.data());
  // The session stays open through the forced run and the failing tool is back in place: -iu goes
  // past the session, and -ib skips the copy that would fail.
  fs::copy_file(failing_tool, site.folder() / "mysqldump");
  const testing::ProgramRun forced =
      site.run(profile_args({"--restore", backup, "--yes", "-iu", "-ib"}));
  EXPECT_EQ(forced.exit_status, 0) << forced.out << forced.err;
  EXPECT_TRUE(has_lines_in_order(
      forced.out, {"* Ignorar usuário conectado *", "* Ignorando Backup *",
                   "Nenhuma cópia dos bancos de dados atuais foi feita antes da restauração (-ib).",
                   "Restauração concluída com sucesso."}))
      << forced.out;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
  // Scans /proc for processes whose stat names pid as their parent. The name in parentheses may
  // hold spaces or ')', so the search runs from the end for ") ". Four characters on come the
  // state, a space and the parent id: in "812 (mysql) S 800 ...", after_name + 4 points at 800.
  std::vector<pid_t> children;
  std::error_code error;
  // The error_code form: an unreadable /proc gives no children instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = testing::read_whole_file(entry.path() / "stat");
    const std::size_t after_name = stat.rfind(") ");
    // Entries without that mark are skipped.
    if (after_name == std::string::npos) continue;
    // After the name: the state, then the parent's id.
    if (std::atoi(stat.c_str() + after_name + 4) == pid)
      children.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return children;
}

// A process that is gone or only waits to be reaped.
bool has_ended(pid_t pid) {
  const std::string stat = testing::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t after_name = stat.rfind(") ");
  // 'Z' marks a process that exited and only waits to be reaped. A stat without ") " counts as
  // ended too.
  return after_name == std::string::npos || stat[after_name + 2] == 'Z';
}

// The named lock that gates a dump: one per installation, since named locks are the server's
// and tests run side by side on the one fixture server.
std::string gate_of(SampleInstallation& site) { return "lumetra_test_gate_" + site.data(); }

// A copy of backup, named with label, whose dump (shop.sql, or controle.sql, scrambled as the
// backup keeps it), halfway through its tables, waits for the named lock gate_of(site) that the
// test holds.
fs::path backup_with_gate(SampleInstallation& site, const fs::path& backup,
                          const std::string& dump_name = "shop.sql",
                          const std::string& label = "portao") {
  // The copy sits in the program folder, outside the backup root, under a fixed timestamp and the
  // given label.
  const fs::path copy = site.folder() / ("202001010000-" + label);
  fs::copy(backup, copy);
  // controle.sql is kept scrambled, so it is unscrambled for editing and scrambled back before it
  // is written.
  const bool scrambled = dump_name == "controle.sql";
  std::string dump = testing::read_whole_file(copy / dump_name);
  if (scrambled) unscramble_bytes(dump);
  const std::string heading = "\n--\n-- Table structure for table ";
  // The position of each table heading in the dump.
  std::vector<std::size_t> tables;
  for (std::size_t at = dump.find(heading); at != std::string::npos;
       at = dump.find(heading, at + 1))
    tables.push_back(at);
  // A dump of a database without tables (the control database before its first update) waits
  // before its end.
  const std::size_t gate =
      tables.size() >= 2 ? tables[tables.size() / 2] + 1 : dump.rfind("-- Dump completed");
  // The +1 skips the heading's leading newline, so the lock statement goes at the start of the --
  // line. With 5 tables, it goes before the third, after two have loaded.
  EXPECT_NE(gate, std::string::npos);
  // The client waits up to 300 seconds for a lock the test holds, so loading stops at this point.
  dump.insert(gate, "SELECT GET_LOCK('" + gate_of(site) + "', 300);\n");
  if (scrambled) scramble_bytes(dump);
  // Binary mode keeps the scrambled bytes exactly as they are.
  std::ofstream(copy / dump_name, std::ios::trunc | std::ios::binary) << dump;
  return copy;
}

// program stays null when the gate could not be taken.
struct GatedRestore {
  std::unique_ptr<testing::BackgroundProgram> program;
  pid_t client = 0;  // the mysql client loading the dump; 0 when it was not seen waiting
};

// A restore of gated, started once the test holds the gate, and its client once that waits at
// the gate: half the tables are in.
GatedRestore start_restore_held_at_gate(SampleInstallation& site, const fs::path& gated) {
  // Held by the test's own session, which works in no database of the profile.
  if (site.rows("SELECT GET_LOCK('" + gate_of(site) + "', 0)")[0][0] != "1") return {};
  // Started only after the gate is held, so the client cannot pass the gate before the test is
  // ready.
  GatedRestore restore{site.start(profile_args({"--restore", gated.string(), "--yes"}))};
  // The doubled quotes stand for the single quotes of GET_LOCK('...') inside the LIKE literal. A
  // match means the client is waiting at the gate.
  const bool waiting = wait_for([&] {
    return !site.rows(
                    "select ID from information_schema.PROCESSLIST where INFO like "
                    "'SELECT GET_LOCK(''" +
                    gate_of(site) + "''%'")
                .empty();
  });
  // The restore's only child is taken as the client; with none or several, client stays 0.
  const std::vector<pid_t> children = children_of(restore.program->pid());
  if (waiting && children.size() == 1) restore.client = children[0];
  return restore;
}

// The restore is killed by SIGKILL while the data loads. Run again from the same gated backup, it
// must finish and give back the databases as they were before the update.
TEST_F(OperatorCommandsTest, ARestoreKilledWhileLoadingADumpCompletesWhenRunAgain) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string before = databases_digest(site);
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const fs::path gated = backup_with_gate(site, last_backup(site));
  const GatedRestore restore = start_restore_held_at_gate(site, gated);
  ASSERT_NE(restore.client, 0) << site.out_so_far();
  EXPECT_NE(site.out_so_far().find("Restaurando banco de dados..."), std::string::npos);
  restore.program->signal(SIGKILL);
  // -1: ended by a signal.
  ASSERT_EQ(restore.program->exit_status(std::chrono::seconds(10)), -1);

  // The client ends with the restore: none goes on loading while the restore runs again.
  EXPECT_TRUE(wait_for([&] { return has_ended(restore.client); }));
  // Killed by the test if it is still alive, so that no client keeps loading during the repeated
  // restore.
  if (!has_ended(restore.client)) kill(restore.client, SIGKILL);
  // RELEASE_LOCK returns 1 only when this session held the lock.
  ASSERT_EQ(site.rows("SELECT RELEASE_LOCK('" + gate_of(site) + "')")[0][0], "1");
  // With the gate released, the repeated restore passes it.
  const testing::ProgramRun again = site.run(profile_args({"--restore", gated.string(), "--yes"}));
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(databases_digest(site), before);
}

// A SIGINT while the client waits at the gate: the restore exits 1, says what was and was not
// restored, and its client is gone.
TEST_F(OperatorCommandsTest, CtrlCStopsARestoreWhileItLoadsADump) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const fs::path gated = backup_with_gate(site, last_backup(site));
  const GatedRestore restore = start_restore_held_at_gate(site, gated);
  ASSERT_NE(restore.client, 0) << site.out_so_far();

  // Sent while half the data dump is loaded.
  restore.program->signal(SIGINT);
  EXPECT_EQ(restore.program->exit_status(std::chrono::seconds(15)), 1) << site.out_so_far();
  EXPECT_TRUE(has_lines_in_order(
      site.out_so_far(),
      {"Carga do banco " + site.data() + " interrompida a pedido do operador.",
       "Restauração não concluída. Restaurado: nada. Não restaurado: banco de dados, banco de "
       "controle. Execute a mesma restauração novamente."}))
      << site.out_so_far();
  // The client ended together with the restore.
  EXPECT_TRUE(has_ended(restore.client));
  ASSERT_EQ(site.rows("SELECT RELEASE_LOCK('" + gate_of(site) + "')")[0][0], "1");
}

TEST_F(OperatorCommandsTest, RestoreBringsBackTriggersAndRoutines) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // The first run updates without a backup.
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db", "-ib"})).exit_status, 0);
  // The newest version has a trigger and a procedure; this run's backup holds them.
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const std::string backed_up = databases_digest(site);
  const std::string schema = "'" + site.data() + "'";
  const auto triggers = site.rows(
      "select TRIGGER_NAME from information_schema.TRIGGERS where TRIGGER_SCHEMA = " + schema);
  const auto routines = site.rows(
      "select ROUTINE_TYPE, ROUTINE_NAME from information_schema.ROUTINES where ROUTINE_SCHEMA = " +
      schema);
  ASSERT_FALSE(triggers.empty());
  ASSERT_FALSE(routines.empty());
  // Dropped through rows, which also runs statements that return nothing.
  for (const auto& trigger : triggers)
    site.rows("drop trigger " + quote_identifier(site.data()) + "." + quote_identifier(trigger[0]));
  for (const auto& routine : routines)
    site.rows("drop " + routine[0] + " " + quote_identifier(site.data()) + "." +
              quote_identifier(routine[1]));
  // The digest proves that the drops took effect before the restore.
  ASSERT_NE(databases_digest(site), backed_up);

  const testing::ProgramRun restore = site.run(profile_args({"--restore", "latest", "--yes"}));
  EXPECT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  EXPECT_EQ(databases_digest(site), backed_up);
}

// A copy of backup whose data dump also writes to a table that does not exist, just before its
// completion line.
fs::path backup_with_failing_insert(SampleInstallation& site, const fs::path& backup) {
  // The insert goes just before the completion line, after all tables have loaded.
  const fs::path copy = site.folder() / "202001010000-falha";
  fs::copy(backup, copy);
  std::string dump = testing::read_whole_file(copy / "shop.sql");
  const std::size_t completed = dump.rfind("-- Dump completed");
  // Inserted at the position of the last completion line.
  dump.insert(completed, "INSERT INTO `tabela_inexistente` VALUES (1);\n");
  std::ofstream(copy / "shop.sql", std::ios::trunc | std::ios::binary) << dump;
  return copy;
}

// A failing statement makes the restore exit 1, name the table, and stop before the control
// database.
TEST_F(OperatorCommandsTest, ADumpThatFailsToLoadIsAFailedRestore) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const fs::path failing = backup_with_failing_insert(site, last_backup(site));
  const std::string control_before = database_digest(site, site.control());

  const testing::ProgramRun restore =
      site.run(profile_args({"--restore", failing.string(), "--yes"}));
  EXPECT_EQ(restore.exit_status, 1) << restore.out << restore.err;
  EXPECT_NE(restore.out.find("tabela_inexistente"), std::string::npos) << restore.out;
  EXPECT_NE(restore.out.find("Não restaurado: banco de dados"), std::string::npos) << restore.out;
  EXPECT_EQ(restore.out.find("Restauração concluída com sucesso."), std::string::npos);
  // The control database is left alone once the data database failed.
  EXPECT_EQ(restore.out.find("Restaurando banco de controle..."), std::string::npos);
  // The control database's digest is unchanged.
  EXPECT_EQ(database_digest(site, site.control()), control_before);
}

// How a restore that was cut short ended, and what it said.
struct CutRestore {
  std::optional<int> exit_status;  // -1 when a signal ended it; none when it never ended
  std::string out;
};

// Each case cuts a restore short in another way. Afterwards updates, the plan and status must all
// point at the unfinished restore until it is run again. Run again, it gives back the databases
// from before the update and lets updates run.
TEST_F(OperatorCommandsTest, ARestoreCutShortStopsEveryUpdateUntilItIsRunAgain) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const std::string before = databases_digest(site);
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  // Kept out of the backup root, where the successful runs of the cases remove old backups.
  const fs::path backup = site.folder() / "202001010000-original";
  fs::copy(last_backup(site), backup);
  // Made up front; only the frozen-link case uses it.
  testing::TcpRelay relay(testing::test_server_port(), "127.0.0.1");
  // RELEASE_LOCK gives 1 only while the test's session holds the gate.
  const auto release_gate = [&] {
    EXPECT_EQ(site.rows("SELECT RELEASE_LOCK('" + gate_of(site) + "')")[0][0], "1");
  };
  // A restore of gated held at its gate, then ended with signal once the test looked at it.
  const auto signalled_at_gate = [&](const fs::path& gated, int signal, bool look) {
    // look also checks what status and plan say while the restore waits at the gate.
    const GatedRestore restore = start_restore_held_at_gate(site, gated);
    EXPECT_NE(restore.client, 0) << site.out_so_far();
    if (look) {
      // At work: the status and the plan tell it from one cut short.
      const std::string at_work =
          "Restauração de backup em andamento nestes bancos de dados "
          "(backup " +
          gated.string() + ", iniciada em ";
      const testing::ProgramRun status = site.run(profile_args({"--status"}));
      EXPECT_NE(status.out.find(" - restauração de backup em andamento\n"), std::string::npos)
          << status.out;
      EXPECT_NE(status.out.find(at_work), std::string::npos) << status.out;
      const testing::ProgramRun plan = site.run(profile_args({"--plan", "--update", "db"}));
      // Status 2: the plan refuses while a restore is at work.
      EXPECT_EQ(plan.exit_status, 2) << plan.out << plan.err;
      EXPECT_NE(plan.out.find("A atualização seria recusada: " + at_work), std::string::npos)
          << plan.out;
    }
    // Sent while the client still waits at the gate.
    restore.program->signal(signal);
    // No value if the restore is still running after 30 seconds.
    CutRestore cut{restore.program->exit_status(std::chrono::seconds(30)), ""};
    // The client ends with the restore.
    EXPECT_TRUE(wait_for([&] { return restore.client == 0 || has_ended(restore.client); }));
    // Released only after the restore ended, so no client can load past the gate.
    release_gate();
    cut.out = site.out_so_far();
    return cut;
  };
  struct Case {
    const char* what;
    std::function<fs::path()> make;                  // the backup that the restore loads
    std::function<CutRestore(const fs::path&)> cut;  // a restore of it, cut short
    // -1 when a signal ended the restore, 1 when it ended itself.
    std::optional<int> exit_status;
    std::string says;  // on the restore's output; empty for none
    bool again_same;   // the same backup completes it when run again
  };
  const std::vector<Case> cases = {
      {"killed while the data dump loads",
       [&] { return backup_with_gate(site, backup, "shop.sql", "dados"); },
       [&](const fs::path& gated) { return signalled_at_gate(gated, SIGKILL, true); }, -1, "",
       true},
      {"killed while the control dump loads",
       [&] { return backup_with_gate(site, backup, "controle.sql", "controle"); },
       [&](const fs::path& gated) { return signalled_at_gate(gated, SIGKILL, false); }, -1, "",
       true},
      {"ended by SIGTERM while the data dump loads",
       [&] { return backup_with_gate(site, backup, "shop.sql", "sigterm"); },
       [&](const fs::path& gated) { return signalled_at_gate(gated, SIGTERM, false); }, 1,
       "Carga do banco " + site.data() + " interrompida a pedido do operador.", true},
      {"a statement of the data dump failing",
       [&] { return backup_with_failing_insert(site, backup); },
       [&](const fs::path& failing) {
         // Not cut by a signal; the restore ends on the failure. The same backup would fail again,
         // so this case completes with the unmodified backup instead.
         const testing::ProgramRun run =
             site.run(profile_args({"--restore", failing.string(), "--yes"}));
         return CutRestore{run.exit_status, run.out};
       },
       1, "Não restaurado: banco de dados, banco de controle.", false},
      {"the data database's link frozen while its dump loads",
       [&] { return backup_with_gate(site, backup, "shop.sql", "congelada"); },
       [&](const fs::path& gated) {
         // The data database now sits behind the relay.
         use_data_port(site, relay.port());
         // Short, yet longer than the client's wait at the gate before the link freezes.
         const testing::ScopedEnv stall("LUMETRA_DUMP_STALL_SECONDS", "10");
         const GatedRestore restore = start_restore_held_at_gate(site, gated);
         EXPECT_NE(restore.client, 0) << site.out_so_far();
         // Frozen while the client waits at the gate. When the gate opens, the answer cannot reach
         // the client, so it reads no more of the dump, and the program ends the load after the
         // stall time.
         relay.freeze();
         release_gate();
         CutRestore cut{restore.program->exit_status(std::chrono::seconds(60)), site.out_so_far()};
         // Thawed and the settings rewritten, so later runs reach the server directly again.
         relay.thaw();
         site.write_settings(own_.server.api(), own_.server.ca_file(), "127.0.0.1");
         return cut;
       },
       1,
       "Carga do banco " + site.data() + " encerrada: o cliente mysql não leu nada do backup em ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The backup this case restores.
    const fs::path restored = c.make();
    const CutRestore cut = c.cut(restored);
    EXPECT_EQ(cut.exit_status, c.exit_status) << cut.out;
    if (!c.says.empty()) {
      EXPECT_NE(cut.out.find(c.says), std::string::npos) << cut.out;
    }

    // Every update refuses, changing nothing, and says how to finish the restore.
    const std::string cut_short =
        "Restauração de backup interrompida: os bancos de dados estão incompletos (backup " +
        restored.string() + ", iniciada em ";
    const std::string finish =
        "). Execute a restauração novamente para concluí-la: lumetra "
        "--restore " +
        restored.string();
    // The update must leave the databases as this digest shows them.
    const std::string marked = databases_digest(site);
    const testing::ProgramRun run = site.run(profile_args({"--headless", "--update", "db"}));
    EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(cut_short), std::string::npos) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(finish + "\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(databases_digest(site), marked);
    const testing::ProgramRun status = site.run(profile_args({"--status"}));
    EXPECT_EQ(status.exit_status, 0) << status.err;
    EXPECT_NE(status.out.find(" - restauração de backup interrompida; execute a restauração "
                              "novamente\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find(cut_short), std::string::npos) << status.out;
    const JsonValue document = JsonValue::parse(site.run(profile_args({"--status", "--json"})).out);
    ASSERT_TRUE(document.get("restauracao").is_object());
    EXPECT_EQ(document.get("restauracao").get("backup").as_string(), restored.string());
    EXPECT_TRUE(document.get("restauracao").get("interrompida").as_bool());
    const testing::ProgramRun plan = site.run(profile_args({"--plan", "--update", "db"}));
    EXPECT_EQ(plan.exit_status, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("A atualização seria recusada: " + cut_short), std::string::npos)
        << plan.out;

    // The restore run again completes the databases and takes the mark away.
    const fs::path again = c.again_same ? restored : backup;
    // Run again with the same backup, or with the unmodified one when the same backup would fail
    // again.
    const testing::ProgramRun completed =
        site.run(profile_args({"--restore", again.string(), "--yes"}));
    EXPECT_EQ(completed.exit_status, 0) << completed.out << completed.err;
    // The current databases are incomplete, so the repeated restore makes no copy of them.
    EXPECT_NE(completed.out.find("Nenhuma cópia dos bancos de dados atuais foi feita: estão "
                                 "incompletos, de uma restauração interrompida"),
              std::string::npos)
        << completed.out;
    // The backup was made before the update, so a complete restore gives the state from before it.
    EXPECT_EQ(databases_digest(site), before);
    EXPECT_TRUE(site.run(profile_args({"--status", "--json"})).out.find("\"restauracao\": null") !=
                std::string::npos);
    // With the mark gone, an update runs again.
    const testing::ProgramRun updated = site.run(profile_args({"--headless", "--update", "db"}));
    EXPECT_EQ(updated.exit_status, 0) << updated.out << updated.err;
  }
}

// Every refused restore, status or plan must leave both profiles' databases and the program folder
// unchanged.
TEST_F(OperatorCommandsTest, RestoreRefusalsChangeNothing) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  ASSERT_EQ(site.run(profile_args({"--headless", "--update", "db"})).exit_status, 0);
  const fs::path backup = last_backup(site);
  const fs::path truncated_data = site.folder() / "202001010000-dados";
  const fs::path truncated_control = site.folder() / "202001010000-controle";
  for (const fs::path& copy : {truncated_data, truncated_control}) {
    fs::copy(backup, copy);
    const fs::path dump = copy / (copy == truncated_data ? "shop.sql" : "controle.sql");
    // 40 bytes are cut from the end of one dump in each copy, so a restore finds that copy
    // incomplete.
    fs::resize_file(dump, fs::file_size(dump) - 40);
  }
  // A second profile whose databases the backup is not of.
  const std::string other_data = site.data() + "_outra";
  // A second pair of databases, each with one table and one row, so that a wrong restore into them
  // would show.
  const std::string other_control = site.control() + "_outra";
  for (const std::string& database : {other_data, other_control}) {
    site.rows("create database " + quote_identifier(database));
    site.rows("create table " + quote_identifier(database) + ".t (n int)");
    site.rows("insert into " + quote_identifier(database) + ".t values (1)");
  }
  // Appends a profile named Outra for those databases. The backup is not of them, so restoring it
  // there is refused.
  std::ofstream(site.folder() / "Quelmar.ini", std::ios::app)
      << "[Outra]\nServidor=127.0.0.1\nControleServidor=127.0.0.1\nAlias=" << other_data
      << "\nControleAlias=" << other_control << "\nPorta=" << testing::test_server_port()
      << "\nControlePorta=" << testing::test_server_port() << "\n";
  const auto other_digest = [&] {
    return database_digest(site, other_data) + database_digest(site, other_control);
  };
  const std::string other = other_digest();
  const std::string databases = databases_digest(site);
  const std::string folder = folder_digest(site.folder());

  const std::string question = "Os dados atuais do banco de dados " + site.data() +
                               " e do banco de controle " + site.control() + " serão substituídos";
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    const char* says;            // on standard output or standard error
    const char* path = nullptr;  // PATH for the run, when not the test's own
  };
  // The first two runs lack --yes. The confirmation is refused, showing its answer and its
  // question.
  const std::vector<Case> cases = {
      {profile_args({"--restore", backup.string()}), 2, "(Não)"},
      {profile_args({"--restore", backup.string()}), 2, question.c_str()},
      {profile_args({"--restore", truncated_data.string(), "--yes"}), 2, "está incompleto"},
      {profile_args({"--restore", truncated_control.string(), "--yes"}), 2, "está incompleto"},
      {profile_args({"--restore", (site.folder() / "nenhuma").string(), "--yes"}), 2,
       "Pasta de backup não encontrada"},
      {profile_args({"--restore", site.folder().string(), "--yes"}), 2,
       "não é uma pasta de backup"},
      {{"--restore", "latest", "--yes", "--profile", "Nada"}, 2, "A conexão \"Nada\" não existe"},
      {{"--restore", backup.string(), "--yes", "--profile", "Outra"}, 2, "não é desta conexão"},
      {profile_args({"--restore", backup.string(), "--yes"}), 2, "Cliente mysql não encontrado",
       "/nenhuma"},
      {{"--status", "--profile", "Nada"}, 2, "A conexão \"Nada\" não existe"},
      {{"--plan", "--profile", "Nada"}, 2, "A conexão \"Nada\" não existe"},
      {{"--restore"}, 64, "--restore precisa de uma pasta de backup"},
      {{"--restore", "latest", "--json"}, 64, "opção desconhecida '--json'"},
      {{"--plan", "--update", "floppy"}, 64, "caixa desconhecida 'floppy'"},
      {{"--status", "--yes"}, 64, "opção desconhecida '--yes'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // A PATH without the mysql client, only for the case that names one.
    testing::ScopedEnv path("PATH", c.path ? c.path : getenv("PATH"));
    const testing::ProgramRun run = site.run(c.args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    EXPECT_EQ(databases_digest(site), databases);
    EXPECT_EQ(folder_digest(site.folder()), folder);
    EXPECT_EQ(other_digest(), other);
  }
  // The second profile's databases are dropped, since they live on the shared server.
  for (const std::string& database : {other_data, other_control})
    site.rows("drop database " + quote_identifier(database));
}

}  // namespace
}  // namespace lumetra
