// Tests of reading a file's version from its VS_FIXEDFILEINFO block.
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace lumetra {
namespace {

// Bytes of a fixed-file-info block for the file version major.minor.release.build.
std::string version_block(unsigned major, unsigned minor, unsigned release, unsigned build) {
  std::string block;
  // Appends v as four bytes, least significant first: 0x00010002 becomes 02 00 01 00.
  const auto put32 = [&block](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The fixed-file-info signature, then the structure version word.
  put32(0xFEEF04BD);
  put32(0x00010000);
  // Major sits in the high half and minor in the low half, so version_block(1, 2, 0, 58) gives
  // 0x00010002 here and 0x0000003A on the next line.
  put32(major << 16 | minor);
  put32(release << 16 | build);
  return block;
}

TEST(ReadFileVersion, ReadsTheFirstBlockAnywhereInTheFile) {
  testing::TempFolder folder;
  const auto path = folder.path() / "app.exe";
  std::ofstream(path, std::ios::binary) << std::string(3'000'001, 'x') + "\xBD\x04\xEF\xFE" +
                                               version_block(1, 2, 0, 58) +
                                               version_block(9, 9, 9, 9);
  const auto version = read_file_version(path);
  ASSERT_TRUE(version.ok());
  ASSERT_TRUE(version.value().has_value());
  EXPECT_EQ(version.value()->text(), "1.2.0.58");
}

TEST(ReadFileVersion, NoBlockGivesNoVersion) {
  testing::TempFolder folder;
  // The "cut short" case keeps the signature, the structure version and the major/minor word but
  // drops the release/build word. A block cut short gives no version rather than a failure.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""},
               {"plain", "no version here"},
               {"cut short", "MZ" + version_block(1, 0, 0, 1).substr(0, 12)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    const auto version = read_file_version(path);
    ASSERT_TRUE(version.ok());
    EXPECT_FALSE(version.value().has_value());
  }
}

TEST(ReadFileVersion, AMissingFileIsAFailure) {
  const auto version = read_file_version("/nonexistent/lumetra.new");
  ASSERT_FALSE(version.ok());
  // The failure's message names the path that was asked for.
  EXPECT_NE(version.failure().message.find("/nonexistent/lumetra.new"), std::string::npos);
}

}  // namespace
}  // namespace lumetra
