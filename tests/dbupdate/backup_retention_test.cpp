// Tests of which backups stay after a run: the rule over the versions the backups hold, and
// the removal in a real backup root, which leaves alone everything a backup did not name.
#include "dbupdate/backup_retention.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dbupdate/backup.h"
#include "dbupdate/backup_record.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using Versions = std::vector<std::string>;

// One call to backups_to_keep: the versions read from the backups, how many of the newest to keep,
// the database's current version, and which backups are expected to stay.
struct KeepCase {
  const char* what;
  Versions versions;  // of the backups, oldest first
  int kept;
  const char* versao_atual;
  std::vector<bool> keep;
};

TEST(BackupsToKeep, TheNewestAndTheStateBeforeTheNewestVersion) {
  const KeepCase cases[] = {
      {"fewer than kept", {"1.2.5.0", "1.2.8.0"}, 7, "1.2.8.0", {true, true}},
      {"the run that applied is older than the newest kept",
       {"1.2.5.0", "1.2.8.0", "1.2.8.0", "1.2.8.0"},
       2,
       "1.2.8.0",
       {true, false, true, true}},
      {"the last run applied: it is among the newest anyway",
       {"1.2.5.0", "1.2.5.0", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.9.0",
       {false, false, false, true}},
      {"the last run applied and none is kept beside it",
       {"1.2.5.0", "1.2.8.0"},
       1,
       "1.2.9.0",
       {false, true}},
      {"runs with nothing to apply before the one that applied",
       {"1.2.3.0", "1.2.5.0", "1.2.5.0", "1.2.5.0", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.8.0",
       {false, false, false, true, false, true}},
      {"a run that failed half way: the backup of the run that completed",
       {"1.2.5.0", "1.2.6.0", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.8.0",
       {false, true, false, true}},
      // A restore of the backup at 1.2.5.0: its copy holds 1.2.8.0, the database is at 1.2.5.0.
      {"a restore since",
       {"1.2.5.0", "1.2.8.0", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.5.0",
       {true, false, false, true}},
      {"backups whose version is unknown are passed over",
       {"1.2.5.0", "", "1.2.8.0", ""},
       1,
       "",
       {true, false, false, true}},
      {"no version ever changed",
       {"1.2.8.0", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.8.0",
       {false, false, true}},
      {"a text that is no version",
       {"x", "1.2.8.0", "1.2.8.0"},
       1,
       "1.2.8.0",
       {false, false, true}},
      {"none", {}, 7, "1.2.8.0", {}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(backups_to_keep(c.versions, c.kept, c.versao_atual), c.keep);
  }
}

// A name is twelve digits, optionally followed by -antes-da-restauracao, optionally followed by a
// dash and exactly three digits; any other suffix, digit count, or a letter among the digits is
// refused.
TEST(BackupFolderName, OnlyTheNamesABackupGivesItsFolder) {
  const struct {
    const char* name;
    bool backup;
  } cases[] = {
      {"202612140305", true},
      {"202612140305-001", true},
      {"202612140305-antes-da-restauracao", true},
      {"202612140305-antes-da-restauracao-002", true},
      {"20261214030", false},
      {"202612140305-1", false},
      {"202612140305-0001", false},
      {"202612140305-fotos", false},
      {"202612140305.tar", false},
      {"fotos", false},
      {"2026121403O5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_backup_folder_name(c.name), c.backup);
  }
}

class RemoveOldBackupsTest : public ::testing::Test {
 protected:
  // A complete backup holding versao in its data dump, as a backup leaves it.
  void backup(const std::string& name, const std::string& versao) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    // The version sits after kVersionHeading at the top of shop.sql; nothing else in the folder
    // states it.
    std::ofstream(folder / "shop.sql") << kVersionHeading << versao << "\n-- dump\n";
    std::ofstream(folder / "controle.sql") << "scrambled";
    std::ofstream(folder / "Quelmar.ini") << "[Sistema]\n";
    // The record lists the digest of each of the three files, so the folder passes as a complete
    // backup.
    std::vector<BackedUpFile> files;
    for (const char* file : {"shop.sql", "controle.sql", "Quelmar.ini"})
      files.push_back(file_digest(folder / file).value());
    ASSERT_TRUE(write_backup_record(folder, files).ok());
  }
  // The backup root is a subfolder of the temporary folder, so the symlink target "elsewhere" can
  // sit beside it, outside the root.
  fs::path root() const { return folder_.path() / "backup"; }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  // Built from reporter_, so reporter_ must be declared before it.
  Progress progress_{reporter_};
};

TEST_F(RemoveOldBackupsTest, KeepsTheNewestAndTheStateBeforeTheNewestVersionAndNothingElseGoes) {
  backup("202612010300", "1.2.3.0");
  backup("202612020300", "1.2.5.0");  // before 1.2.8.0 was applied
  backup("202612030300", "1.2.8.0");
  backup("202612030300-antes-da-restauracao", "1.2.8.0");
  backup("202612040300", "1.2.8.0");
  backup("202612040300-001", "1.2.8.0");
  // Not a backup's, or not a complete one: all stay.
  const std::vector<std::string> foreign = {"fotos", "202612010300-fotos", "2026120103001"};
  for (const std::string& name : foreign) {
    fs::create_directories(root() / name);
    std::ofstream(root() / name / "shop.sql") << "mine";
  }
  // A regular file, not a folder, so it stays although its name fits.
  std::ofstream(root() / "202612010301") << "a file named like a backup";
  fs::create_directories(root() / "202612010302");  // a backup cut short: no record
  fs::create_directories(folder_.path() / "elsewhere");
  // A symlink with a backup's name pointing to a folder outside the root: neither the link nor its
  // target is removed.
  fs::create_directory_symlink(folder_.path() / "elsewhere", root() / "202612010303");

  remove_old_backups(progress_, root(), 2, "1.2.8.0");

  // Each removal is reported with its full path, built here as the root plus "/".
  const std::string base = root().string() + "/";
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{
                "Backup antigo removido: " + base + "202612010300",
                "Backup antigo removido: " + base + "202612030300",
                "Backup antigo removido: " + base + "202612030300-antes-da-restauracao",
            }));
  EXPECT_EQ(testing::names_in(root()),
            (std::vector<std::string>{"202612010300-fotos", "2026120103001", "202612010301",
                                      "202612010302", "202612010303", "202612020300",
                                      "202612040300", "202612040300-001", "fotos"}));
  EXPECT_TRUE(fs::exists(folder_.path() / "elsewhere"));
  const BackupUsage usage = backup_usage(root());
  // The three complete backups and the one cut short; not the symlink, not the others.
  EXPECT_EQ(usage.count, 4u);
  // The cut-short folder is empty, so the expected bytes are the sum of the files in the three
  // complete backups; directory_iterator does not descend, which matches the flat folders backup()
  // makes.
  std::uintmax_t bytes = 0;
  for (const char* name : {"202612020300", "202612040300", "202612040300-001"})
    for (const auto& entry : fs::directory_iterator(root() / name)) bytes += entry.file_size();
  EXPECT_EQ(usage.bytes, bytes);
}

}  // namespace
}  // namespace lumetra
