// End-to-end tests of the backups a store keeps: build/lumetra runs night after night in a
// sample installation, against the fixture's MariaDB server and a stand-in update server, with
// a restore between; what stays in the backup root and what --status says of it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/output_lines.h"
#include "app/sample_installation.h"
#include "dbupdate/backup.h"
#include "platform/json_reader.h"

namespace lumetra {
namespace {

using testing::has_lines_in_order;
using testing::profile_args;
using testing::SampleInstallation;
namespace fs = std::filesystem;

class BackupRetentionTest : public ::testing::Test {
 protected:
  // The update run of a night: the database box only.
  void night(const char* what) {
    SCOPED_TRACE(what);
    const testing::ProgramRun run = site_.run(profile_args({"--headless", "--update", "db"}));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    out_ = run.out;
  }
  // The backup folders there are, by name.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const std::string& name : testing::names_in(root()))
      if (name != "fotos" && name != "202612010300-fotos") names.push_back(name);
    return names;
  }
  // The one backup folder in now that was not in before.
  static std::string added(const std::vector<std::string>& before,
                           const std::vector<std::string>& now) {
    std::string name;
    for (const std::string& folder : now)
      if (std::find(before.begin(), before.end(), folder) == before.end()) name += folder;
    return name;
  }
  fs::path root() const { return site_.folder() / "backup"; }

  testing::OwnPublication own_;
  SampleInstallation site_{own_.server.api(), own_.server.ca_file()};
  std::string out_;
};

TEST_F(BackupRetentionTest, KeepsTheNewestAndTheOneBeforeTheNewestVersionAndNothingForeignGoes) {
  // Quelmar.ini keeps one backup besides the one before the newest version.
  std::string settings = testing::read_whole_file(site_.folder() / "Quelmar.ini");
  settings.insert(settings.find('\n') + 1, "BackupsMantidos=1\n");
  std::ofstream(site_.folder() / "Quelmar.ini", std::ios::trunc) << settings;
  // Folders the operator keeps in the backup root, one named almost like a backup.
  for (const char* name : {"fotos", "202612010300-fotos"}) {
    fs::create_directories(root() / name);
    std::ofstream(root() / name / "shop.sql") << "do operador";
  }

  night("1.2.5.0 to 1.2.8.0");
  const std::string before_newest = added({}, backups());
  ASSERT_FALSE(before_newest.empty());
  std::ifstream dump(root() / before_newest / "shop.sql");
  std::string heading;
  std::getline(dump, heading);
  std::getline(dump, heading);
  EXPECT_EQ(heading, std::string(kVersionHeading) + "1.2.5.0");

  night("nothing to apply");
  EXPECT_EQ(out_.find("Backup antigo removido"), std::string::npos) << out_;
  const std::string second = added({before_newest}, backups());

  night("nothing to apply, again");
  const std::string third = added({before_newest, second}, backups());
  EXPECT_TRUE(has_lines_in_order(out_, {"Backup antigo removido: " + (root() / second).string(),
                                        "Atualização concluída com sucesso."}))
      << out_;
  EXPECT_EQ(backups(), (std::vector<std::string>{before_newest, third}));

  // A restore's copy counts as a backup: the next night removes it with the third.
  const testing::ProgramRun restore = site_.run(profile_args({"--restore", "latest", "--yes"}));
  ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  const std::string copy = added({before_newest, third}, backups());
  EXPECT_NE(copy.find(kBeforeRestoreLabel), std::string::npos) << copy;
  night("after the restore");
  const std::string fourth = added({before_newest, third, copy}, backups());
  EXPECT_TRUE(has_lines_in_order(out_, {"Backup antigo removido: " + (root() / third).string(),
                                        "Backup antigo removido: " + (root() / copy).string()}))
      << out_;
  EXPECT_EQ(backups(), (std::vector<std::string>{before_newest, fourth}));
  for (const char* name : {"fotos", "202612010300-fotos"})
    EXPECT_EQ(testing::read_whole_file(root() / name / "shop.sql"), "do operador") << name;

  std::uintmax_t bytes = 0;
  for (const std::string& name : backups())
    for (const auto& entry : fs::directory_iterator(root() / name)) bytes += entry.file_size();
  const testing::ProgramRun status = site_.run(profile_args({"--status"}));
  EXPECT_TRUE(has_lines_in_order(
      status.out,
      {"Backups guardados: 2 (" + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB)"}))
      << status.out;
  const JsonValue document = JsonValue::parse(site_.run(profile_args({"--status", "--json"})).out);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.get("backups").get("quantidade").as_int64(), 2);
  EXPECT_EQ(document.get("backups").get("bytes").as_int64(), static_cast<std::int64_t>(bytes));
}

}  // namespace
}  // namespace lumetra
