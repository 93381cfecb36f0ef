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
  // Numbers and commas are added until the text reaches 300 KiB, so it spans many pages and the
  // pages differ in content.
  for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(file, std::ios::binary) << content;

  Result<MappedFile> mapped = MappedFile::open(file);
  ASSERT_TRUE(mapped.ok()) << mapped.failure().message;
  const MappedFile& mapping = mapped.value();
  // The view is made only once. Comparing it after each release shows that the same addresses
  // still give the file's bytes.
  const std::string_view view(reinterpret_cast<const char*>(mapping.data()), mapping.size());
  ASSERT_EQ(view, content);
  // Ranges that start and end inside pages, the whole file, and bytes beyond its end.
  mapping.release({mapping.data() + 5000, 100000});
  EXPECT_EQ(view, content);
  mapping.release({mapping.data(), mapping.size()});
  EXPECT_EQ(view, content);
  // This range starts ten bytes before the end and runs 4086 bytes past it, and the call must
  // accept it.
  mapping.release({mapping.data() + mapping.size() - 10, 4096});
  EXPECT_EQ(view, content);
}

TEST(MappedFile, ReadsBytesOfTheFileWithoutTheMappingAndNothingPastItsEnd) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "archive";
  std::ofstream(file, std::ios::binary) << "0123456789";
  Result<MappedFile> mapped = MappedFile::open(file);
  ASSERT_TRUE(mapped.ok()) << mapped.failure().message;
  ASSERT_TRUE(mapped.value().readable());

  std::string into(4, '.');
  const auto bytes = [&into] {
    return std::span<unsigned char>(reinterpret_cast<unsigned char*>(into.data()), into.size());
  };
  EXPECT_TRUE(mapped.value().read_at(3, bytes()));
  EXPECT_EQ(into, "3456");
  EXPECT_TRUE(mapped.value().read_at(6, bytes()));
  EXPECT_EQ(into, "6789");
  // In a ten-byte file, four bytes from offset 6 end exactly at the end and succeed. From offset 7
  // they would need a byte that is not there.
  EXPECT_FALSE(mapped.value().read_at(7, bytes()));
  EXPECT_FALSE(mapped.value().read_at(11, bytes()));
  // A default-constructed MappedFile has no file to read from.
  EXPECT_FALSE(MappedFile().read_at(0, bytes()));
}

}  // namespace
}  // namespace lumetra
