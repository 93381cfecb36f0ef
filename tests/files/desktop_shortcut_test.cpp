// Tests of the desktop launchers: where they go and how an awkward path is written.
#include "files/desktop_shortcut.h"

#include <gtest/gtest.h>

#include "support/own_update_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Checks desktop_folder and CreateShortcut, with environment variables set or cleared by ScopedEnv
// for each scope and a temporary HOME holding a user-dirs file. The desktop folder comes from the
// program's own variable first, then XDG_DESKTOP_DIR, then the user-dirs entry with $HOME
// expanded, and last HOME/Desktop. CreateShortcut writes a .desktop launcher, named after its
// first argument, into that folder.
TEST(DesktopFolder, OwnVariableThenXdgThenUserDirsThenHome) {
  testing::TempFolder home;
  testing::publish(
      home.path(), ".config/user-dirs.dirs",
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n");
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  {
    testing::ScopedEnv own("LUMETRA_DESKTOP_DIR", "/own");
    testing::ScopedEnv xdg("XDG_DESKTOP_DIR", "/xdg");
    EXPECT_EQ(desktop_folder(), "/own");
  }
  {
    testing::ScopedEnv own("LUMETRA_DESKTOP_DIR", nullptr);
    testing::ScopedEnv xdg("XDG_DESKTOP_DIR", "/xdg");
    EXPECT_EQ(desktop_folder(), "/xdg");
  }
  testing::ScopedEnv own("LUMETRA_DESKTOP_DIR", nullptr);
  testing::ScopedEnv xdg("XDG_DESKTOP_DIR", nullptr);
  EXPECT_EQ(desktop_folder(), home.path() / "Área de Trabalho");
  fs::remove(home.path() / ".config/user-dirs.dirs");
  EXPECT_EQ(desktop_folder(), home.path() / "Desktop");
}

TEST(CreateShortcut, EscapesThePathTheWayTheDesktopEntryFormatWants) {
  testing::TempFolder desktop;
  testing::ScopedEnv own("LUMETRA_DESKTOP_DIR", desktop.path().c_str());
  // The target holds a space, '%', '"', '$', '`' and '\', each of which the Exec key must escape.
  const fs::path target = "/opt/Tarvion 100%/a\"b$c`d\\e/Quelmar.exe";
  EXPECT_TRUE(CreateShortcut("Tarvion Quelmar", target));
  // In Exec the path is quoted, '%' is doubled, and '"', '$', '`' and '\' each take a backslash;
  // every backslash is then doubled again as the entry's own escape. Path is the parent folder
  // with a trailing slash, with only its backslash doubled.
  EXPECT_EQ(testing::read_whole_file(desktop.path() / "Tarvion Quelmar.desktop"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tarvion Quelmar\n"
            "Comment=Tarvion Quelmar\n"
            "Exec=\"/opt/Tarvion 100%%/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/Quelmar.exe\"\n"
            "Path=/opt/Tarvion 100%/a\"b$c`d\\\\e/\nTerminal=false\n");
  EXPECT_NE(
      fs::status(desktop.path() / "Tarvion Quelmar.desktop").permissions() & fs::perms::owner_exec,
      fs::perms::none);
}

TEST(CreateShortcut, NoDesktopFolderNoLauncher) {
  testing::TempFolder folder;
  testing::ScopedEnv own("LUMETRA_DESKTOP_DIR", (folder.path() / "sem-desktop").c_str());
  // A missing desktop folder makes the call fail rather than create the folder.
  EXPECT_FALSE(CreateShortcut("Tarvion PDV", "/opt/Vendrix.exe"));
  EXPECT_FALSE(fs::exists(folder.path() / "sem-desktop"));
}

}  // namespace
}  // namespace lumetra
