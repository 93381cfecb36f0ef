// Tests of where the settings file is looked for.
#include "config/config_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/program_file.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

TEST(ConfigFolder, FolderOfThePathGiven) {
  testing::TempFolder temp;
  const std::string folder = temp.path().string();
  std::ofstream(temp.path() / "file.txt") << "x";
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder, folder + "/"},                             // an existing folder
      {folder + "/", folder + "/"},                       // already ending with the delimiter
      {folder + "/file.txt", folder + "/"},               // a file: its folder
      {folder + "/missing/x.ini", folder + "/missing/"},  // need not exist
      {"Quelmar.ini", "/"},                               // no folder part
      {"", executable_path().parent_path().string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ConfigFolder(c.path), c.expected);
    EXPECT_EQ(IniFileName(c.path), c.expected + "Quelmar.ini");
  }
}

}  // namespace
}  // namespace lumetra
