// Tests of --report and --metrics: build/lumetra --headless as a separate process in a sample
// installation, its JSON report parsed and its metrics checked by promtool, after a successful
// run, a failed one, a self-update and a refused one.
#include "app/run_report.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/newer_lumetra.h"
#include "app/sample_installation.h"
#include "support/own_update_server.h"
#include "support/run_program.h"

namespace lumetra {
namespace {

using testing::SampleInstallation;

// Each test runs the program headless with --report and --metrics pointed at the same two files in
// folder_, so after a second run report() shows only that run, while the metrics file still keeps
// the earlier success time (see the end of the first test).
class RunReportTest : public ::testing::Test {
 protected:
  // The seven fixed words come first, then `more` in order; headless({"--update", "db"}) gives
  // "--headless --profile Loja --report <report_> --metrics <metrics_> --update db".
  std::vector<std::string> headless(std::initializer_list<const char*> more) {
    std::vector<std::string> args{"--headless",     "--profile", "Loja",           "--report",
                                  report_.string(), "--metrics", metrics_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The file is parsed afresh on every call. A parse error or a top level that is not an object is
  // a non-fatal failure that prints the file's text, and the document is still returned.
  rapidjson::Document report() {
    rapidjson::Document document;
    const std::string text = testing::read_whole_file(report_);
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    EXPECT_TRUE(document.IsObject()) << text;
    return document;
  }

  // Read whole on each call, so it always reflects the latest run.
  std::string metrics() { return testing::read_whole_file(metrics_); }

  // The value of the one series of family `name` in the metrics; empty when it has none.
  std::string metric(const std::string& name) {
    // metric() scans line by line and returns the first series it finds, which is enough because
    // each family it is used for has one series.
    std::istringstream lines(metrics());
    for (std::string line; std::getline(lines, line);) {
      // rfind at position 0 is a starts-with test on name + "{", so a longer family that only
      // begins with `name` is not taken, and neither is a line of the family without labels.
      if (line.rfind(name + "{", 0) != 0) continue;
      // The search for "} " starts at name.size() so that it begins after the family name. For
      // `lumetra_last_exit_status{folder="/x/",profile="Loja"} 1` the result is "1".
      const std::size_t labels_end = line.find("} ", name.size());
      if (labels_end != std::string::npos) return line.substr(labels_end + 2);
    }
    return "";
  }

  // promtool's verdict on the metrics file: empty when it passes, else what it said.
  std::string promtool_problems() {
    // promtool reads the metrics on its standard input through the shell redirect. The path is
    // wrapped in single quotes for the shell.
    const testing::ProgramRun check = testing::run_program(
        {"/bin/sh", "-c", "promtool check metrics <'" + metrics_.string() + "'"}, folder_.path());
    // An empty string on success lets callers write EXPECT_EQ(promtool_problems(), ""), which
    // prints promtool's exit code and messages when the check fails.
    return check.exit_status == 0
               ? ""
               : "exit " + std::to_string(check.exit_status) + ": " + check.out + check.err;
  }

  // The test's own copy of the publication, which a test may change between runs; the first test
  // deletes nfse.zip from it.
  testing::OwnPublication own_;
  testing::TempFolder folder_;
  // report_ and metrics_ are initialised from folder_, which works only because folder_ is
  // declared above them and so is constructed first.
  std::filesystem::path report_ = folder_.path() / "report.json";
  std::filesystem::path metrics_ = folder_.path() / "lumetra.prom";
  // DISPLAY stays unset for the whole test, so every run has no display.
  testing::ScopedEnv display_{"DISPLAY", nullptr};
};

// Turns a field that may be null, such as a package's version before or after, into text, so that
// packages_of can join both versions with ">".
std::string text_or_null(const rapidjson::Value& value) {
  return value.IsNull() ? "null" : value.GetString();
}

// "name=result" for each stage of the report, in order.
std::vector<std::string> stages_of(const rapidjson::Document& report) {
  // Collects each stage in report order. As a side check, every stage's seconds must be
  // non-negative.
  std::vector<std::string> stages;
  for (const auto& stage : report["stages"].GetArray()) {
    stages.push_back(std::string(stage["name"].GetString()) + "=" + stage["result"].GetString());
    EXPECT_GE(stage["seconds"].GetDouble(), 0.0);
  }
  return stages;
}

// name -> "before>after" of each package of the report.
std::map<std::string, std::string> packages_of(const rapidjson::Document& report) {
  std::map<std::string, std::string> packages;
  // The map is keyed by package name and sorted by it, so lookups go through at() or count()
  // rather than by position.
  for (const auto& package : report["packages"].GetArray())
    packages[package["name"].GetString()] =
        text_or_null(package["before"]) + ">" + text_or_null(package["after"]);
  return packages;
}

TEST_F(RunReportTest, ASuccessfulRunThenAFailedOne) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // Five boxes in one run. The stage list below adds essential_files first and nfse_logo after
  // nfse.
  const testing::ProgramRun run = site.run(headless({"--update", "db,program,pdv,nfe,nfse"}));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  const rapidjson::Document first = report();
  EXPECT_EQ(first["lumetra_version"].GetString(), std::string(LUMETRA_VERSION_TEXT));
  // Appending "" to the folder path adds a trailing separator, which is the form the report uses
  // for program_folder.
  EXPECT_EQ(first["program_folder"].GetString(), (site.folder() / "").string());
  EXPECT_EQ(first["profile"].GetString(), std::string("Loja"));
  EXPECT_EQ(first["exit_status"].GetInt(), 0);
  EXPECT_EQ(first["outcome"].GetString(), std::string("Atualização concluída com sucesso."));
  EXPECT_EQ(first["database"]["before"].GetString(), std::string("1.2.5.0"));
  EXPECT_EQ(first["database"]["after"].GetString(), std::string("1.2.8.0"));
  EXPECT_EQ(first["database"]["published"].GetString(), std::string("1.2.8.0"));
  EXPECT_FALSE(first["database"]["behind"].GetBool());
  EXPECT_EQ(stages_of(first),
            (std::vector<std::string>{"essential_files=succeeded", "database=succeeded",
                                      "program=succeeded", "pdv=succeeded", "nfe=succeeded",
                                      "nfse=succeeded", "nfse_logo=succeeded"}));
  const auto packages = packages_of(first);
  // Nothing newer than the running version is published here, so the lumetra package shows the
  // same version on both sides of ">".
  EXPECT_EQ(packages.at("lumetra"), LUMETRA_VERSION_TEXT ">" LUMETRA_VERSION_TEXT);
  EXPECT_EQ(packages.count("Quelmar.exe"), 1u);
  // The run downloaded other packages besides Quelmar.exe, so the total must exceed that one
  // file's size.
  EXPECT_GT(first["bytes_downloaded"].GetInt64(),
            static_cast<std::int64_t>(std::filesystem::file_size(site.folder() / "Quelmar.exe")));
  ASSERT_TRUE(first["backup_folder"].IsString());
  const std::filesystem::path backup = first["backup_folder"].GetString();
  EXPECT_EQ(backup.parent_path(), site.folder() / "backup");
  EXPECT_TRUE(std::filesystem::is_directory(backup));
  // The times are compared as strings, which relies on the report writing them in a fixed-width
  // form with the most significant field first.
  EXPECT_LE(std::string(first["started"].GetString()), first["ended"].GetString());

  EXPECT_EQ(promtool_problems(), "");
  EXPECT_EQ(metric("lumetra_last_exit_status"), "0");
  const std::string succeeded_at = metric("lumetra_last_success_timestamp_seconds");
  // After a successful run, the last-success and last-run timestamps must carry the same value.
  EXPECT_EQ(succeeded_at, metric("lumetra_last_run_timestamp_seconds"));
  // The version is carried in a label of a series whose value is 1. The folder label keeps the
  // trailing separator.
  EXPECT_NE(
      metrics().find("lumetra_database_version_info{folder=\"" + (site.folder() / "").string() +
                     "\",profile=\"Loja\",version=\"1.2.8.0\"} 1\n"),
      std::string::npos)
      << metrics();
  // Only the end of the label set is matched, because the family name and the folder and profile
  // labels come before it.
  EXPECT_NE(metrics().find(",stage=\"database\",result=\"succeeded\"} "), std::string::npos);

  // The NFSe schemas are gone from the server: the next run fails, and its report says where.
  std::filesystem::remove(own_.root() / "arquivos" / "schemas" / "nfse.zip");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a later run time than the success
  const testing::ProgramRun failed = site.run(headless({"--update", "nfse"}));
  ASSERT_EQ(failed.exit_status, 1) << failed.out << failed.err;
  EXPECT_NE(
      failed.out.find("\nPacote não publicado no servidor de atualização: schemas/nfse.zip\n"),
      std::string::npos)
      << failed.out;
  const rapidjson::Document second = report();
  EXPECT_EQ(second["exit_status"].GetInt(), 1);
  EXPECT_EQ(second["outcome"].GetString(),
            std::string("Erro na atualização. Verifique as mensagens anteriores."));
  EXPECT_EQ(second["database"]["before"].GetString(), std::string("1.2.8.0"));
  EXPECT_EQ(second["database"]["after"].GetString(), std::string("1.2.8.0"));
  // Only nfse was asked for, so the failing run has no database stage.
  EXPECT_EQ(stages_of(second),
            (std::vector<std::string>{"essential_files=succeeded", "nfse=failed"}));
  // Without a database stage no backup is made, and backup_folder is null.
  EXPECT_TRUE(second["backup_folder"].IsNull());

  EXPECT_EQ(promtool_problems(), "");
  EXPECT_EQ(metric("lumetra_last_exit_status"), "1");
  // The failed run leaves the last-success time of the first run unchanged in the metrics file.
  EXPECT_EQ(metric("lumetra_last_success_timestamp_seconds"), succeeded_at) << metrics();
  EXPECT_NE(metric("lumetra_last_run_timestamp_seconds"), succeeded_at);
}

// A run without the database box leaves the database where it was: the summary, the report and
// the metrics say it is behind the published version, and the program of a version that was
// never published is named as missing. "auto" adds the database to the boxes start-up ticks.
TEST_F(RunReportTest, ARunThatLeavesTheDatabaseBehindSaysSo) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  std::ofstream(site.folder() / "Vendrix.exe") << "placeholder\n";
  // "auto" without "db" keeps the database at 1.2.5.0. The program package for that version is not
  // published, so the run ends with 1.
  const testing::ProgramRun behind = site.run(headless({"--update", "auto"}));
  EXPECT_EQ(behind.exit_status, 1) << behind.out << behind.err;
  EXPECT_NE(behind.out.find("\nBanco de dados atrás da versão publicada 1.2.8.0: atualize-o "
                            "marcando a caixa do banco de dados (--update db)\n"),
            std::string::npos)
      << behind.out;
  EXPECT_NE(behind.out.find("\nPacote não publicado no servidor de atualização: "
                            "versao/1.2.5.0/Quelmar.zip\n"),
            std::string::npos)
      << behind.out;
  rapidjson::Document document = report();
  EXPECT_EQ(document["database"]["published"].GetString(), std::string("1.2.8.0"));
  EXPECT_TRUE(document["database"]["behind"].GetBool());
  // Index 1 is used because index 0 is always essential_files in these runs.
  EXPECT_EQ(stages_of(document)[1], "program=failed");
  EXPECT_EQ(promtool_problems(), "");
  EXPECT_EQ(metric("lumetra_database_behind"), "1") << metrics();

  const testing::ProgramRun current = site.run(headless({"--update", "db,AUTO"}));
  ASSERT_EQ(current.exit_status, 0) << current.out << current.err;
  EXPECT_EQ(current.out.find("atrás da versão publicada"), std::string::npos) << current.out;
  document = report();
  EXPECT_FALSE(document["database"]["behind"].GetBool());
  EXPECT_EQ(stages_of(document),
            (std::vector<std::string>{"essential_files=succeeded", "database=succeeded",
                                      "program=succeeded", "pdv=succeeded"}));
  EXPECT_EQ(metric("lumetra_database_behind"), "0") << metrics();
}

TEST_F(RunReportTest, AFailedDatabaseStageLeavesTheVersionAfterItUnknown) {
  // A file where the backup folder is to go fails the backup, which ends the database stage.
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // PathBackup in Quelmar.ini points at folder/backup. A regular file at that path makes the
  // backup fail, and the database stage fails with it.
  std::ofstream(site.folder() / "backup") << "not a folder\n";
  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;

  const rapidjson::Document document = report();
  EXPECT_EQ(document["database"]["before"].GetString(), std::string("1.2.5.0"));
  // A failed database stage leaves "after" null. The actual version is streamed only as context if
  // the check fails.
  EXPECT_TRUE(document["database"]["after"].IsNull()) << site.data_version();
  EXPECT_EQ(stages_of(document),
            (std::vector<std::string>{"essential_files=succeeded", "database=failed"}));
  EXPECT_EQ(promtool_problems(), "");
  // With the version after the run unknown, no version_info series is written. No success
  // timestamp appears either, because this metrics file never saw a successful run.
  EXPECT_EQ(metrics().find("lumetra_database_version_info"), std::string::npos) << metrics();
  EXPECT_EQ(metrics().find("lumetra_last_success_timestamp_seconds"), std::string::npos);
}

// A check that fails before the stages is one of the report's stages, failed, so a machine that
// reads the report sees why nothing ran.
TEST_F(RunReportTest, AFailedCheckIsAStageOfTheReport) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // The ini is spliced around the "\nAlias=<data>" line: the text before it, the line with "_x"
  // appended to the name, then the rest. "Alias=X" becomes "Alias=X_x", naming a database other
  // than the sample's.
  const std::string ini = testing::read_whole_file(site.folder() / "Quelmar.ini");
  const std::string alias = "\nAlias=" + site.data();
  std::ofstream(site.folder() / "Quelmar.ini", std::ios::trunc)
      << ini.substr(0, ini.find(alias)) << alias << "_x"
      << ini.substr(ini.find(alias) + alias.size());
  const testing::ProgramRun run = site.run(headless({"--update", "nfe"}));
  ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
  // The check fails before any update stage, so the report lists essential_files and then the
  // failed database_check only.
  EXPECT_EQ(stages_of(report()),
            (std::vector<std::string>{"essential_files=succeeded", "database_check=failed"}));
  EXPECT_EQ(promtool_problems(), "");
  EXPECT_NE(metrics().find(",stage=\"database_check\",result=\"failed\"} 0"), std::string::npos)
      << metrics();
}

TEST_F(RunReportTest, ASelfUpdateReportsTheNewLumetra) {
  testing::publish_newer_lumetra(own_, {7, 1, 0, 3}, "7.1.0.3");
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  // Exit status 3 means the program replaced itself and asks to be run again. The run stops there,
  // which is why the report has no stages and no database version before.
  ASSERT_EQ(run.exit_status, 3) << run.out << run.err;

  const rapidjson::Document document = report();
  EXPECT_EQ(document["exit_status"].GetInt(), 3);
  EXPECT_EQ(document["outcome"].GetString(),
            std::string("Lumetra substituído pela versão 7.1.0.3; execute novamente."));
  EXPECT_EQ(packages_of(document).at("lumetra"), LUMETRA_VERSION_TEXT ">7.1.0.3");
  EXPECT_TRUE(document["database"]["before"].IsNull());
  EXPECT_EQ(document["stages"].Size(), 0u);
  // GE rather than EQ, because the download total includes at least the whole lumetra.zip.
  EXPECT_GE(document["bytes_downloaded"].GetInt64(),
            static_cast<std::int64_t>(
                std::filesystem::file_size(own_.root() / "arquivos" / "lumetra" / "lumetra.zip")));
  EXPECT_EQ(promtool_problems(), "");
  EXPECT_EQ(metric("lumetra_last_exit_status"), "3");
  (void)site.run({"--version"});  // lets the swap script finish before the folder goes
}

TEST_F(RunReportTest, ARefusedRunIsReportedAndAnUnwritableFileOnlySaidSo) {
  SampleInstallation site(own_.server.api(), own_.server.ca_file());
  // The parent folder "missing" does not exist, so the report cannot be written there.
  const std::filesystem::path nowhere = folder_.path() / "missing" / "report.json";
  // "Nenhum" is not a profile of the sample Quelmar.ini, so the run is refused with exit 2. The
  // metrics are still written, and the unwritable report is only mentioned on stderr.
  const testing::ProgramRun run = site.run({"--headless", "--profile", "Nenhum", "--report",
                                            nowhere.string(), "--metrics", metrics_.string()});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("Não foi possível gravar " + nowhere.string()), std::string::npos)
      << run.err;
  EXPECT_EQ(promtool_problems(), "");
  EXPECT_EQ(metric("lumetra_last_exit_status"), "2");
}

// This test calls the library directly, without running the program as a separate process.
TEST(RunReport, AFolderNameWithQuotesAndBackslashesStaysOneLabelAndOneText) {
  testing::TempFolder folder;
  // The folder name holds a double quote and a backslash, both of which need escaping in a
  // Prometheus label and in JSON.
  const std::filesystem::path odd = folder.path() / "loja \"1\" \\ centro";
  std::filesystem::create_directory(odd);
  RunAccount record(odd / "lumetra");
  record.profile = "Loja";
  record.database_version_read("1.2.5.0");
  record.finish(1, "");

  const std::filesystem::path metrics = folder.path() / "lumetra.prom";
  ASSERT_TRUE(write_metrics(record, metrics).ok());
  const testing::ProgramRun check = testing::run_program(
      {"/bin/sh", "-c", "promtool check metrics <'" + metrics.string() + "'"}, folder.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_NE(testing::read_whole_file(metrics).find("{folder=\"" + folder.path().string() +
                                                   "/loja \\\"1\\\" \\\\ centro/\"}"),
            std::string::npos)
      << testing::read_whole_file(metrics);

  rapidjson::Document report;
  // The JSON side must round-trip: once parsed, the folder equals the original path exactly.
  report.Parse(report_json(record).c_str());
  ASSERT_FALSE(report.HasParseError());
  EXPECT_EQ(report["program_folder"].GetString(), (odd / "").string());
  EXPECT_EQ(report["database"]["after"].GetString(), std::string("1.2.5.0"));
}

}  // namespace
}  // namespace lumetra
