// End-to-end tests of a run as root on a program folder that another user owns: the nightly run
// must not start what that user dropped into the folder. build/lumetra runs as a separate
// process (as root, as the tests do) in a sample installation whose folder is given to nobody.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/sample_installation.h"

namespace lumetra {
namespace {

using testing::profile_args;
using testing::SampleInstallation;

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class RootRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests reproduce a run as root";
    drop_tool("mysqldump");
    ASSERT_EQ(chown(site_.folder().c_str(), kNobody, kNobody), 0);
  }

  // What another user would drop into the folder: a client tool that runs whatever they like
  // with the rights of whoever starts it.
  void drop_tool(const char* name) {
    std::ofstream(site_.folder() / name) << "#!/bin/sh\ntouch '" << marker().string() << "'\n";
    fs::permissions(site_.folder() / name, fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
  }

  fs::path marker() const { return marks_.path() / "ran-as-root"; }
  std::string owner_reason() const {
    return "(a pasta " + site_.folder().string() + " pertence a nobody (uid 65534))";
  }

  testing::ScopedEnv display_{"DISPLAY", nullptr};
  testing::OwnPublication own_;
  testing::TempFolder marks_;
  SampleInstallation site_{own_.server.api(), own_.server.ca_file()};
};

TEST_F(RootRefusalTest, EveryCommandIsRefusedBeforeItReadsOrStartsAnything) {
  const std::string refusal = "lumetra: Execução como root recusada: a pasta do programa " +
                              site_.folder().string() + " pode ser alterada por outro usuário " +
                              owner_reason() +
                              ". Corrija o dono e as permissões ou, para rodar assim mesmo, use "
                              "--allow-root.\n";
  const std::vector<std::vector<std::string>> commands = {
      profile_args({"--headless", "--update", "db", "--yes"}),
      profile_args({"--restore", "latest", "--yes"}),
      profile_args({"--status"}),
      profile_args({"--plan"}),
      {"-log"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const testing::ProgramRun run = site_.run(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(site_.data_version(), "1.2.5.0");
  EXPECT_FALSE(fs::exists(site_.folder() / "backup"));
}

TEST_F(RootRefusalTest, VersionAndHelpStillAnswer) {
  const testing::ProgramRun version = site_.run({"--version"});
  EXPECT_EQ(version.exit_status, 0) << version.err;
  EXPECT_EQ(version.out, LUMETRA_VERSION_TEXT "\n");
  const testing::ProgramRun help = site_.run({"--help"});
  EXPECT_EQ(help.exit_status, 0) << help.err;
  EXPECT_NE(help.out.find("--allow-root"), std::string::npos);
}

// Allowed to run, the run still starts nothing that another user could have written: the
// backup refuses the dump tool, and the database is left as it was.
TEST_F(RootRefusalTest, AllowedToRunItStillStartsNoProgramOfTheFolder) {
  const testing::ProgramRun run =
      site_.run(profile_args({"--headless", "--update", "db", "--yes", "--allow-root"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Programa recusado: " + (site_.folder() / "mysqldump").string() +
                         " pode ser alterado por outro usuário " + owner_reason() + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Erro ao efetuar backup."), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(site_.data_version(), "1.2.5.0");
}

// The restore loads the dumps with the command-line client, which it takes from the folder first.
TEST_F(RootRefusalTest, AllowedToRunTheRestoreStartsNoClientOfTheFolder) {
  // A backup to restore, made while the folder was still root's, with the system's dump tool.
  ASSERT_EQ(chown(site_.folder().c_str(), 0, 0), 0);
  fs::remove(site_.folder() / "mysqldump");
  const testing::ProgramRun update = site_.run(profile_args({"--headless", "--update", "db"}));
  ASSERT_EQ(update.exit_status, 0) << update.out << update.err;
  const std::string version = site_.data_version();
  drop_tool("mysql");
  ASSERT_EQ(chown(site_.folder().c_str(), kNobody, kNobody), 0);

  const testing::ProgramRun restore =
      site_.run(profile_args({"--restore", "latest", "--yes", "--allow-root"}));
  EXPECT_NE(restore.exit_status, 0) << restore.out << restore.err;
  EXPECT_NE(restore.out.find("Programa recusado: " + (site_.folder() / "mysql").string() +
                             " pode ser alterado por outro usuário " + owner_reason() + "\n"),
            std::string::npos)
      << restore.out;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(site_.data_version(), version);
}

}  // namespace
}  // namespace lumetra
