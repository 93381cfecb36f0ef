// Tests of the read-only file mapping.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace lumetra {
namespace {

TEST(MappedFile, ReleasedPagesReadTheFileAgain) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "archive";
  std::string content;
  for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(file, std::ios::binary) << content;

  Result<MappedFile> mapped = MappedFile::open(file);
  ASSERT_TRUE(mapped.ok()) << mapped.failure().message;
  const MappedFile& mapping = mapped.value();
  const std::string_view view(reinterpret_cast<const char*>(mapping.data()), mapping.size());
  ASSERT_EQ(view, content);
  // Ranges that start and end inside pages, the whole file, and bytes beyond its end.
  mapping.release({mapping.data() + 5000, 100000});
  EXPECT_EQ(view, content);
  mapping.release({mapping.data(), mapping.size()});
  EXPECT_EQ(view, content);
  mapping.release({mapping.data() + mapping.size() - 10, 4096});
  EXPECT_EQ(view, content);
}

}  // namespace
}  // namespace lumetra
