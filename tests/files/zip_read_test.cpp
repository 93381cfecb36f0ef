// Tests of TZipRead over archives built in the tests: indexing, names, the checks on
// extraction and the refusal of damaged or hostile archives.
#include "files/zip_read.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "files/page_cache.h"
#include "files/zip_fixture.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::build_zip;
using testing::FixtureEntry;
using testing::read_whole_file;
using testing::RecordingReporter;
using testing::TempFolder;

// Opens in binary mode and truncates, so any earlier content is replaced whole.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> found;
  // The default iterator does not descend through folder links, so a linked folder shows up as one
  // item.
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    found.insert(std::filesystem::relative(item.path(), root).string());
  return found;
}

// A stat that fails leaves the struct zeroed, so a missing path reads as inode 0. A changed inode
// shows that a file was replaced rather than rewritten in place.
ino_t inode(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// tm_isdst = -1 makes mktime work out daylight saving itself, so the result matches an MS-DOS time
// read as local time.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Whole seconds only, so the comparisons ignore the nanosecond part.
std::time_t mtime(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mtim.tv_sec;
}

// A reader over a copy of `bytes` kept alive beside it.
struct BufferReader {
  // bytes is declared before zip and so is built first, which means zip receives the moved
  // string's buffer and reads it for its whole life.
  explicit BufferReader(std::string content, Reporter* reporter)
      : bytes(std::move(content)),
        zip(reporter, reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<std::uint32_t>(bytes.size())) {}
  std::string bytes;
  TZipRead zip;
};

// After indexing, the folder entry is gone, leaving readme at 0, the 70,003-byte stored program at
// 1 and the empty file at 2; index 3 is past the end.
const std::vector<FixtureEntry> kPackage = {
    {.name = "docs/", .content = "", .method = 0},
    {.name = "docs/readme.txt", .content = "read me\n"},
    {.name = "Quelmar.exe", .content = std::string(70'000, 'Q') + "end", .method = 0},
    {.name = "empty.txt", .content = "", .method = 0},
};

TEST(TZipRead, IndexesFileEntriesAndSkipsFoldersAndOtherMethods) {
  std::vector<FixtureEntry> entries = kPackage;
  // Method 12 is stored raw under a method the reader does not index, so five entries yield a
  // count of 3.
  entries.push_back({.name = "shrunk.bin", .content = "xxxx", .method = 12});
  RecordingReporter reporter;
  BufferReader reader(build_zip(entries).bytes, &reporter);
  ASSERT_TRUE(reader.zip.ok());
  ASSERT_EQ(reader.zip.Count(), 3);
  // Slashes in stored names become backslashes in the indexed name.
  EXPECT_STREQ(reader.zip.Entry()[0].Name, "docs\\readme.txt");
  EXPECT_STREQ(reader.zip.Entry()[1].Name, "Quelmar.exe");
  EXPECT_STREQ(reader.zip.Entry()[2].Name, "empty.txt");
  EXPECT_EQ(reader.zip.UnZip(0), "read me\n");
  EXPECT_EQ(reader.zip.UnZip(1), entries[2].content);
  // An archive read from a buffer starts at offset 0.
  EXPECT_EQ(reader.zip.ZipStartOffset(), 0u);
  EXPECT_TRUE(reporter.dialogs.empty());
}

TEST(TZipRead, NameToIndexFoldsAsciiCaseAndUsesBackslashes) {
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  EXPECT_EQ(reader.zip.NameToIndex("DOCS\\README.TXT"), 0);
  EXPECT_EQ(reader.zip.NameToIndex("quelmar.exe"), 1);
  // Matching is exact apart from ASCII case, so the forward-slash spelling is not found.
  EXPECT_EQ(reader.zip.NameToIndex("docs/readme.txt"), -1);
  EXPECT_EQ(reader.zip.NameToIndex("docs\\"), -1);  // folders leave no entry
  EXPECT_EQ(reader.zip.NameToIndex(""), -1);

  // An entry with an empty name is still indexed, but an empty lookup never finds it.
  BufferReader nameless(build_zip({{.name = "", .content = "x"}}).bytes, nullptr);
  ASSERT_EQ(nameless.zip.Count(), 1);
  EXPECT_EQ(nameless.zip.NameToIndex(""), -1);
}

TEST(TZipRead, ExtractsIntoSubfoldersWithTheEntryTime) {
  TempFolder folder;
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  for (int i = 0; i < reader.zip.Count(); ++i)
    EXPECT_TRUE(reader.zip.UnZipFile(i, folder.path(), i == 0)) << reader.zip.last_error();
  ASSERT_TRUE(reader.zip.FinishWrites().ok()) << reader.zip.last_error();
  // "docs" exists even though its folder entry was skipped, because it is created as the parent of
  // readme.txt.
  EXPECT_EQ(tree(folder.path()),
            (std::set<std::string>{"docs", "docs/readme.txt", "Quelmar.exe", "empty.txt"}));
  EXPECT_EQ(read_whole_file(folder.path() / "docs/readme.txt"), "read me\n");
  EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), kPackage[2].content);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "empty.txt"), 0u);
  // The MS-DOS time 2024-03-05 11:20:30 is local time.
  EXPECT_EQ(mtime(folder.path() / "docs/readme.txt"), local_time(2024, 3, 5, 11, 20, 30));
  for (int i = 0; i < reader.zip.Count(); ++i) EXPECT_TRUE(reader.zip.CheckFile(i, folder.path()));
}

TEST(TZipRead, ReExtractionRewritesOnlyFilesThatDiffer) {
  TempFolder folder;
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  // The lambda uses ASSERT, so a failure ends only the lambda and the test carries on to the
  // checks.
  const auto extract_all = [&] {
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), false)) << reader.zip.last_error();
  };
  extract_all();
  const std::filesystem::path readme = folder.path() / "docs/readme.txt";
  const std::filesystem::path exe = folder.path() / "Quelmar.exe";
  const std::filesystem::path empty = folder.path() / "empty.txt";
  const ino_t readme_inode = inode(readme), exe_inode = inode(exe), empty_inode = inode(empty);
  // A new size makes the file differ, so it must be rewritten.
  write_file(readme, "changed, longer content\n");  // another size
  // One hour later with the same size and content, so only the time tells the file apart.
  const std::time_t later = mtime(exe) + 3600;      // another time, same size
  const timespec times[2] = {{later, 0}, {later, 0}};
  // Sets both the access and the modification time.
  utimensat(AT_FDCWD, exe.c_str(), times, 0);

  extract_all();
  EXPECT_EQ(read_whole_file(readme), "read me\n");
  EXPECT_NE(inode(exe), exe_inode);        // rewritten: its time differed
  // empty.txt still matches in size and time and keeps its inode.
  EXPECT_EQ(inode(empty), empty_inode);    // in place: not touched
  EXPECT_NE(inode(readme), readme_inode);  // rewritten: its size differed
  // The rewritten program takes the entry's time again.
  EXPECT_EQ(mtime(exe), local_time(2024, 3, 5, 11, 20, 30));
}

TEST(TZipRead, CheckFileComparesSizeAndCrc) {
  TempFolder folder;
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  // A file that does not exist yet fails the check.
  EXPECT_FALSE(reader.zip.CheckFile(0, folder.path()));  // missing
  ASSERT_TRUE(reader.zip.UnZipFile(0, folder.path(), false));
  EXPECT_TRUE(reader.zip.CheckFile(0, folder.path()));
  // The size stays 8 bytes, so only the CRC comparison can catch the change.
  write_file(folder.path() / "docs/readme.txt", "READ ME\n");  // same size, other content
  EXPECT_FALSE(reader.zip.CheckFile(0, folder.path()));
  // An empty folder and index 7, past the count of 3, both fail.
  EXPECT_FALSE(reader.zip.CheckFile(0, ""));
  EXPECT_FALSE(reader.zip.CheckFile(7, folder.path()));
}

TEST(TZipRead, NamesAreCutTo118Characters) {
  TempFolder folder;
  // 125 + 4 = 129 characters, of which the first 118 are kept, ".txt" included in the cut.
  const std::string long_name = std::string(125, 'n') + ".txt";  // 129 characters
  BufferReader reader(build_zip({{.name = long_name, .content = "long"}}).bytes, nullptr);
  ASSERT_EQ(reader.zip.Count(), 1);
  EXPECT_EQ(std::string(reader.zip.Entry()[0].Name), long_name.substr(0, 118));
  ASSERT_TRUE(reader.zip.UnZipFile(0, folder.path(), false));
  EXPECT_EQ(read_whole_file(folder.path() / long_name.substr(0, 118)), "long");
}

TEST(TZipRead, ExtractsNothingIntoAMissingFolder) {
  TempFolder folder;
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  const std::filesystem::path missing = folder.path() / "missing";
  // The missing folder is not created, and neither an empty path nor indexes -1 and 3 (equal to
  // Count) are accepted.
  EXPECT_FALSE(reader.zip.UnZipFile(0, missing, false));
  EXPECT_FALSE(reader.zip.UnZipFile(0, "", false));
  EXPECT_FALSE(reader.zip.UnZipFile(-1, folder.path(), false));
  EXPECT_FALSE(reader.zip.UnZipFile(3, folder.path(), false));
  // Not even the "docs" parent is created by a refused call.
  EXPECT_TRUE(tree(folder.path()).empty());
}

TEST(TZipRead, TheEndRecordMayFollowACommentOfUpTo31Bytes) {
  RecordingReporter reporter;
  // 22 bytes of end record plus 31 of comment is still found.
  BufferReader short_comment(build_zip(kPackage, std::string(31, 'c')).bytes, &reporter);
  EXPECT_EQ(short_comment.zip.Count(), 3);
  EXPECT_TRUE(reporter.dialogs.empty());

  // The same reporter is reused; the short-comment reader added no dialog, so this one's is the
  // only one.
  BufferReader long_comment(build_zip(kPackage, std::string(40, 'c')).bytes, &reporter);
  EXPECT_FALSE(long_comment.zip.ok());
  EXPECT_EQ(long_comment.zip.Count(), 0);
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].text, "ZIP format");
  EXPECT_EQ(reporter.dialogs[0].kind, DialogKind::kError);
}

// Every archive here is damaged so that trusting it would read outside the image.
TEST(TZipRead, DamagedArchivesGiveAnEmptyReaderAndZipFormat) {
  const testing::FixtureArchive good = build_zip(kPackage);
  std::string no_signature = good.bytes;
  // The first central record takes 46 + 5 ("docs/") bytes, so this index is the first signature
  // byte of the second record.
  no_signature[good.directory_offset + 46 + 5] = 'X';  // the second central record
  // The local header of "docs/readme.txt", after the 35 bytes of "docs/", telling another
  // name, CRC or size than its central record.
  const auto local_differs = [&good](std::size_t field) {
    std::string bytes = good.bytes;
    bytes[35 + field] = static_cast<char>(bytes[35 + field] ^ 0x20);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"central record without signature", no_signature},
      {"local header of another name", local_differs(30)},
      {"local header of another CRC", local_differs(14)},
      {"local header of another compressed size", local_differs(18)},
      {"local header of another size", local_differs(22)},
      {"local header beyond the file",
       build_zip({{.name = "a.txt", .content = "a", .local_offset = 1'000'000}}).bytes},
      // Zeros read as a header would make a plausible empty entry.
      {"no local header where the record points",
       build_zip({{.name = "z.bin", .content = std::string(64, '\0'), .method = 0},
                  {.name = "a.txt", .content = "a", .local_offset = 30 + 5}})
           .bytes},
      {"local header in the last bytes",
       build_zip({{.name = "a.txt", .content = "a", .local_offset = 0xFFFFFFF0}}).bytes},
      {"compressed size beyond the file",
       build_zip({{.name = "a.txt", .content = "a", .zip_size = 5'000'000}}).bytes},
      {"stored size beyond the file",
       build_zip({{.name = "a.txt", .content = "abc", .method = 0, .full_size = 0x7FFFFFFF}})
           .bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    BufferReader reader(c.bytes, &reporter);
    EXPECT_FALSE(reader.zip.ok());
    EXPECT_EQ(reader.zip.Count(), 0);
    // last_error carries the message "formato ZIP" while the dialog text is "ZIP format".
    EXPECT_NE(reader.zip.last_error().find("formato ZIP"), std::string::npos);
    ASSERT_EQ(reporter.dialogs.size(), 1u);
    EXPECT_EQ(reporter.dialogs[0].text, "ZIP format");
  }
}

TEST(TZipRead, EveryTruncationIsRefusedWithoutReadingPastTheImage) {
  const std::string whole = build_zip(kPackage).bytes;
  // Every prefix is tried, from 0 bytes up to one byte short of the whole archive.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    // An exact-size heap copy lets AddressSanitizer catch a read past the end.
    BufferReader reader(whole.substr(0, length), nullptr);
    EXPECT_EQ(reader.zip.Count(), 0) << length;
    // An empty reader gives an empty string for UnZip(0).
    EXPECT_TRUE(reader.zip.UnZip(0).empty());
  }
}

TEST(TZipRead, ADirectoryOffsetBeyondTheEndRecordGivesNoEntriesSilently) {
  std::string bytes = build_zip(kPackage).bytes;
  // With an empty comment, the last 6 bytes are the 4-byte offset and the 2-byte comment length,
  // so size minus 3 is the offset's top byte. 0x7F there puts the offset near 2 GiB, far past the
  // end.
  bytes[bytes.size() - 3] = '\x7F';  // the directory offset's high byte
  RecordingReporter reporter;
  BufferReader reader(bytes, &reporter);
  EXPECT_EQ(reader.zip.Count(), 0);
  // This case gives no dialog, unlike the damaged archives above.
  EXPECT_TRUE(reporter.dialogs.empty());
}

TEST(TZipRead, AnEmptyArchiveInABufferHasNoEntries) {
  RecordingReporter reporter;
  BufferReader reader(build_zip({}).bytes, &reporter);
  // Only the end record, with both counts and the directory size at zero.
  ASSERT_EQ(reader.bytes.size(), 22u);
  EXPECT_TRUE(reader.zip.ok());
  EXPECT_EQ(reader.zip.Count(), 0);
  EXPECT_TRUE(reporter.dialogs.empty());
}

TEST(TZipRead, FileConstructorFailures) {
  TempFolder folder;
  write_file(folder.path() / "five.zip", "12345");
  // A valid archive with no entries is refused by the file constructor, although a buffer of the
  // same bytes is ok.
  write_file(folder.path() / "empty-archive.zip", build_zip({}).bytes);
  write_file(folder.path() / "zero.zip", "");
  const struct {
    const char* file;
    bool show;
    std::vector<std::string> dialog;  // text, caption
  } cases[] = {
      {"five.zip", true, {"No ZIP found", ""}},
      {"five.zip", false, {}},
      {"empty-archive.zip", true, {"No ZIP found", ""}},
      {"zero.zip", true, {(folder.path() / "zero.zip").string(), "No File"}},
      {"zero.zip", false, {}},
      {"missing.zip", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.show ? " shown" : " not shown"));
    RecordingReporter reporter;
    TZipRead zip(&reporter, folder.path() / c.file, 0, 0, c.show);
    EXPECT_FALSE(zip.ok());
    EXPECT_EQ(zip.Count(), 0);
    // Every failure leaves an error message, shown or not.
    EXPECT_FALSE(zip.last_error().empty());
    if (c.dialog.empty()) {
      EXPECT_TRUE(reporter.dialogs.empty());
    } else {
      ASSERT_EQ(reporter.dialogs.size(), 1u);
      EXPECT_EQ(reporter.dialogs[0].kind, DialogKind::kError);
      EXPECT_EQ(reporter.dialogs[0].text, c.dialog[0]);
      EXPECT_EQ(reporter.dialogs[0].caption, c.dialog[1]);
    }
  }
}

TEST(TZipRead, ReadsAnArchiveAppendedToAnotherFile) {
  TempFolder folder;
  // The leading part holds a local-header signature of its own, as programs may.
  const std::string prefix = std::string(
                                 "\x7F"
                                 "ELF",
                                 4) +
                             std::string(5000, '\0') + "PK\x03\x04" + std::string(100, 'x');
  const std::string archive = build_zip(kPackage).bytes;
  const std::filesystem::path file = folder.path() / "lumetra";
  write_file(file, prefix + archive);

  TZipRead embedded(EmbeddedZip{}, file);
  ASSERT_TRUE(embedded.ok()) << embedded.last_error();
  EXPECT_EQ(embedded.Count(), 3);
  // The prefix is 4 + 5000 + 4 + 100 = 5108 bytes, and the archive is found after the decoy
  // signature inside it.
  EXPECT_EQ(embedded.ZipStartOffset(), prefix.size());
  // The bytes before the archive come back exactly.
  EXPECT_EQ(embedded.GetInitialExeContent(), prefix);
  EXPECT_EQ(embedded.UnZip(0), "read me\n");

  // Starts 10 bytes before the archive, at 5098, and still finds it.
  TZipRead at_offset(nullptr, file, static_cast<std::uint32_t>(prefix.size() - 10));
  EXPECT_EQ(at_offset.Count(), 3);
  EXPECT_EQ(at_offset.GetInitialExeContent(), prefix);

  write_file(folder.path() / "plain.zip", archive);
  TZipRead at_start(nullptr, folder.path() / "plain.zip");
  EXPECT_EQ(at_start.Count(), 3);
  // An archive at offset 0 has no initial content.
  EXPECT_EQ(at_start.GetInitialExeContent(), "");

  write_file(folder.path() / "no-archive", prefix);
  // A file with only the decoy signature holds no archive.
  TZipRead none(EmbeddedZip{}, folder.path() / "no-archive");
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.GetInitialExeContent(), "");
}

TEST(TZipRead, NamesThatLeaveTheTargetFolderAreRefused) {
  const std::string hostile[] = {
      "../evil.txt",
      "docs/../../evil.txt",
      "/tmp/evil.txt",
      "\\evil.txt",
      "C:/evil.txt",
      "c:evil.txt",
      std::string("ok.txt\0/../../evil", 18),
      "docs/.",
      "..",
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    TempFolder folder;
    const std::filesystem::path target = folder.path() / "target";
    std::filesystem::create_directories(target / "docs");
    BufferReader reader(build_zip({{.name = name, .content = "evil"}}).bytes, nullptr);
    ASSERT_EQ(reader.zip.Count(), 1);
    // Extraction targets docs, so "docs/../../evil.txt" would land one level above the target
    // folder.
    EXPECT_FALSE(reader.zip.UnZipFile(0, target / "docs", false));
    EXPECT_NE(reader.zip.last_error().find("o nome sai da pasta de destino"), std::string::npos);
    // Nothing is written anywhere, so only the folders made above remain.
    EXPECT_EQ(tree(folder.path()), (std::set<std::string>{"target", "target/docs"}));
    // A refused name also fails the check rather than looking at a path outside.
    EXPECT_FALSE(reader.zip.CheckFile(0, target / "docs"));
  }
}

// The content does not match what the headers promise: a wrong CRC, or a stream that gives
// more or fewer bytes than declared.
TEST(TZipRead, ContentFailingTheCheckIsNotWritten) {
  const std::string content = "new content, new content, new content";
  const FixtureEntry cases[] = {
      {.name = "a.txt", .content = content, .crc = 0x12345678},
      {.name = "a.txt", .content = content, .method = 0, .crc = 0x12345678},
      {.name = "a.txt", .content = content, .full_size = 10},
      {.name = "a.txt", .content = content, .full_size = 1000},
      {.name = "a.txt", .content = content, .zip_size = 8},  // stream cut short
  };
  for (const FixtureEntry& entry : cases) {
    // Cases without a full-size override show 0 in the trace.
    SCOPED_TRACE("method " + std::to_string(entry.method) + ", full size " +
                 std::to_string(entry.full_size.value_or(0)));
    TempFolder folder;
    write_file(folder.path() / "a.txt", "old content");
    RecordingReporter reporter;
    BufferReader reader(build_zip({entry}).bytes, &reporter);
    ASSERT_EQ(reader.zip.Count(), 1);
    // The failure occurs even with flush, and the old file is left unchanged.
    EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path(), true));
    EXPECT_EQ(read_whole_file(folder.path() / "a.txt"), "old content");
    EXPECT_EQ(tree(folder.path()), std::set<std::string>{"a.txt"});  // no temporary left
    EXPECT_EQ(reader.zip.last_error(), "a.txt: CRC não confere");
    EXPECT_TRUE(reader.zip.UnZip(0).empty());
    // One dialog comes from UnZipFile and one from UnZip; only the first has the entry name as
    // caption.
    ASSERT_EQ(reporter.dialogs.size(), 2u);
    EXPECT_EQ(reporter.dialogs[0].kind, DialogKind::kPlain);
    EXPECT_EQ(reporter.dialogs[0].text, "CRC");
    EXPECT_EQ(reporter.dialogs[0].caption, "a.txt");  // UnZipFile names the entry
    EXPECT_EQ(reporter.dialogs[1].caption, "");       // UnZip does not

    // Where there was no file, none is left behind.
    std::filesystem::create_directory(folder.path() / "fresh");
    EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path() / "fresh", false));
    EXPECT_TRUE(tree(folder.path() / "fresh").empty());
  }
}

TEST(TZipRead, ReadsSizesOfATrailingDataDescriptorFromTheCentralRecord) {
  TempFolder folder;
  const std::string content(100'000, 'd');
  BufferReader reader(
      build_zip({{.name = "streamed.bin", .content = content, .data_descriptor = true},
                 {.name = "stored.bin", .content = "s", .method = 0, .data_descriptor = true}})
          .bytes,
      nullptr);
  ASSERT_EQ(reader.zip.Count(), 2);
  // The local header of a descriptor entry records zero.
  const std::uint32_t local_size = reader.zip.Entry()[0].info->zfullSize;  // packed: copy first
  EXPECT_EQ(local_size, 0u);
  // The size is taken from the central record.
  EXPECT_EQ(reader.zip.Entry()[0].full_size, content.size());
  ASSERT_TRUE(reader.zip.UnZipFile(0, folder.path(), false));
  EXPECT_EQ(read_whole_file(folder.path() / "streamed.bin"), content);
  // A stored entry with a descriptor unpacks too.
  EXPECT_EQ(reader.zip.UnZip(1), "s");
}

TEST(TZipRead, EncryptedAndZip64EntriesAreRefusedByName) {
  const struct {
    FixtureEntry entry;
    const char* error;
  } cases[] = {
      {{.name = "secret.txt", .content = "x", .flags = 1},
       "secret.txt: entrada criptografada, que o leitor não aceita"},
      {{.name = "huge.bin", .content = "x", .zip_size = 0xFFFFFFFF, .full_size = 0xFFFFFFFF},
       "huge.bin: entrada ZIP64, que o leitor não aceita"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TempFolder folder;
    BufferReader reader(build_zip({c.entry}).bytes, nullptr);
    ASSERT_EQ(reader.zip.Count(), 1);  // counted, so that a caller walking the entries meets it
    EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path(), false));
    EXPECT_EQ(reader.zip.last_error(), c.error);
    EXPECT_TRUE(reader.zip.UnZip(0).empty());
    // UnZip sets the same message as UnZipFile did.
    EXPECT_EQ(reader.zip.last_error(), c.error);
    EXPECT_TRUE(tree(folder.path()).empty());
  }
}

TEST(TZipRead, ATargetThatCannotBeReplacedIsGivenUpAfterAFewTries) {
  for (const bool interactive : {true, false}) {
    SCOPED_TRACE(interactive ? "interactive" : "headless");
    TempFolder folder;
    // A folder of the entry's name cannot be replaced by a file, as root or not.
    std::filesystem::create_directories(folder.path() / "docs/readme.txt/inside");
    RecordingReporter reporter;
    reporter.is_interactive = interactive;
    BufferReader reader(build_zip(kPackage).bytes, &reporter);
    EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path(), false));
    // An interactive reporter is asked three times before the reader gives up; a headless one is
    // asked only once.
    EXPECT_EQ(reporter.dialogs.size(), interactive ? 3u : 1u);
    for (const testing::Dialog& dialog : reporter.dialogs) {
      EXPECT_EQ(dialog.kind, DialogKind::kError);
      EXPECT_EQ(dialog.text,
                "File DOCS\\README.TXT is still in use.\r\rPlease Close it for update.");
    }
    EXPECT_NE(reader.zip.last_error().find("docs\\readme.txt: não foi possível substituir"),
              std::string::npos);
    // The blocking folder and its contents stay as they were.
    EXPECT_EQ(tree(folder.path()),
              (std::set<std::string>{"docs", "docs/readme.txt", "docs/readme.txt/inside"}));
  }
}

TEST(TZipRead, AnEntryThatCannotBeCreatedIsRefusedUnderItsOwnPath) {
  TempFolder folder;
  // A file where the docs folder should be makes the parent path impossible to create.
  write_file(folder.path() / "docs", "a file where the folder should be");
  BufferReader reader(build_zip(kPackage).bytes, nullptr);
  EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path(), false));
  // The message names the entry, then the full path it could not create, then the reason.
  EXPECT_EQ(reader.zip.last_error(), "docs\\readme.txt: não foi possível criar " +
                                         (folder.path() / "docs/readme.txt").string() +
                                         ": parte do caminho não é uma pasta");
}

TEST(TZipRead, IndexesTenThousandEntries) {
  std::vector<FixtureEntry> entries;
  // Stored entries, each holding its own number as content.
  for (int i = 0; i < 10'000; ++i)
    entries.push_back(
        {.name = "f/" + std::to_string(i), .content = std::to_string(i), .method = 0});
  BufferReader reader(build_zip(entries).bytes, nullptr);
  ASSERT_EQ(reader.zip.Count(), 10'000);
  // Indexes follow archive order and lookups fold case, so "F\\9999" finds entry 9999.
  EXPECT_EQ(reader.zip.NameToIndex("F\\9999"), 9999);
  EXPECT_EQ(reader.zip.UnZip(9999), "9999");
}

// Names as packages made on Windows carry them: UTF-8 (with the flag or without), or the
// Windows-1252 code page, where a byte like 0xF3 is "ó" and 0x80 is "€".
TEST(TZipRead, NamesInWindows1252OrUtf8BecomeUtf8FileNames) {
  const std::string utf8 = "Relat\xC3\xB3rios/m\xC3\xAAs \xE2\x82\xAC.txt";
  const std::string cp1252 = "Relat\xF3rios/m\xEAs \x80.txt";
  const struct {
    const char* kind;
    FixtureEntry entry;
  } cases[] = {
      {"Windows-1252", {.name = cp1252, .content = "x"}},
      {"UTF-8 with its flag", {.name = utf8, .content = "x", .flags = 0x800}},
      {"UTF-8 without its flag", {.name = utf8, .content = "x"}},
      {"flagged, but not UTF-8", {.name = cp1252, .content = "x", .flags = 0x800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempFolder folder;
    RecordingReporter reporter;
    BufferReader reader(build_zip({c.entry}).bytes, &reporter);
    ASSERT_TRUE(reader.zip.UnZipFile(0, folder.path(), false)) << reader.zip.last_error();
    EXPECT_EQ(tree(folder.path()),
              (std::set<std::string>{"Relat\xC3\xB3rios", "Relat\xC3\xB3rios/" + utf8.substr(12)}));
    EXPECT_EQ(read_whole_file(folder.path() / utf8), "x");
    EXPECT_TRUE(reader.zip.CheckFile(0, folder.path()));

    FixtureEntry damaged = c.entry;
    // Same name and time but a wrong CRC, so the rewrite must fail on the check.
    damaged.crc = 1;
    BufferReader bad(build_zip({damaged}).bytes, &reporter);
    // The file already in place matches in size and time, so kRewrite is passed and the content is
    // still checked.
    EXPECT_FALSE(bad.zip.UnZipFile(0, folder.path(), false, TZipRead::WhenInPlace::kRewrite));
    ASSERT_EQ(reporter.dialogs.size(), 1u);
    // The caption is the UTF-8 name with a backslash, and it is the only dialog because the good
    // extraction above showed none.
    EXPECT_EQ(reporter.dialogs[0].caption, "Relat\xC3\xB3rios\\m\xC3\xAAs \xE2\x82\xAC.txt");
  }
}

TEST(TZipRead, ForceWriteFlushPutsTheContentInPlaceInFinishWrites) {
  TempFolder folder;
  write_file(folder.path() / "Quelmar.exe", "old program");
  {
    BufferReader reader(build_zip(kPackage).bytes, nullptr);
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), true)) << reader.zip.last_error();
    // Until then no target has changed: the new content waits under hidden names.
    EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), "old program");
    // A new file has no visible name until FinishWrites.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "empty.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "docs/readme.txt"));
    ASSERT_TRUE(reader.zip.FinishWrites().ok()) << reader.zip.last_error();
    EXPECT_EQ(tree(folder.path()),
              (std::set<std::string>{"docs", "docs/readme.txt", "Quelmar.exe", "empty.txt"}));
    // The flushed program replaces the old one only now, with the entry's time.
    EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), kPackage[2].content);
    EXPECT_EQ(mtime(folder.path() / "Quelmar.exe"), local_time(2024, 3, 5, 11, 20, 30));
    for (const char* name : {"Quelmar.exe", "docs/readme.txt"})
      EXPECT_EQ(testing::has_unwritten_pages(folder.path() / name), false) << name;
    EXPECT_TRUE(reader.zip.FinishWrites().ok());  // nothing left to do
  }
  // A caller that does not finish has the reader's end do it.
  write_file(folder.path() / "Quelmar.exe", "old program");
  {
    BufferReader reader(build_zip(kPackage).bytes, nullptr);
    ASSERT_TRUE(reader.zip.UnZipFile(1, folder.path(), true));
    // Entry 1 is the program, which is still the old one while the reader lives.
    EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), "old program");
  }
  // The reader's end placed the pending file.
  EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), kPackage[2].content);
  // The same four items as the first extraction left, with no temporaries.
  EXPECT_EQ(tree(folder.path()).size(), 4u);
}

TEST(TZipRead, FinishWritesNamesATargetItCouldNotReplace) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "docs/readme.txt/inside");
  RecordingReporter reporter;
  reporter.is_interactive = false;
  BufferReader reader(build_zip(kPackage).bytes, &reporter);
  for (int i = 0; i < reader.zip.Count(); ++i)
    ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), true)) << reader.zip.last_error();
  // With flush, no dialog is shown until FinishWrites tries to place the file.
  EXPECT_TRUE(reporter.dialogs.empty());
  const Status finished = reader.zip.FinishWrites();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.failure().message.find("docs\\readme.txt: não foi possível substituir"),
            std::string::npos);
  // Headless, so there is a single dialog for the blocked target.
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].text,
            "File DOCS\\README.TXT is still in use.\r\rPlease Close it for update.");
  // The other entries are in place all the same, and no temporary file is left.
  EXPECT_EQ(tree(folder.path()),
            (std::set<std::string>{"docs", "docs/readme.txt", "docs/readme.txt/inside",
                                   "Quelmar.exe", "empty.txt"}));
}

TEST(TZipRead, RemovesTheTemporaryFilesOfAKilledRunFromTheFoldersItWritesInto) {
  TempFolder folder;
  // A process id that is no longer running, so its temporaries count as left over.
  const std::string dead = std::to_string(testing::ended_process());
  const std::string alive = std::to_string(getpid());
  std::filesystem::create_directories(folder.path() / "docs");
  std::filesystem::create_directories(folder.path() / "other");
  const std::set<std::string> kept = {
      "docs/.readme.txt." + alive + ".5.part",  // a run going on
      "docs/readme.txt." + dead + ".4.part",    // not a name we give
      "other/.notes.txt." + dead + ".2.part",   // no entry goes there
  };
  for (const std::string& name : kept) write_file(folder.path() / name, "keep");
  // A folder carrying a temporary-file name is kept, while the temporary files beside it are
  // removed.
  std::filesystem::create_directory(folder.path() / ("docs/.folder." + dead + ".1.part"));
  write_file(folder.path() / ("docs/.readme.txt." + dead + ".4.part"), "half");
  // A leftover in the top folder, which the program entry writes into, is removed.
  write_file(folder.path() / (".Quelmar.exe." + dead + ".9.part"), "half");

  std::set<std::string> expected = kept;
  expected.insert({"docs", "other", "docs/.folder." + dead + ".1.part", "docs/readme.txt",
                   "Quelmar.exe", "empty.txt"});
  {
    BufferReader reader(build_zip(kPackage).bytes, nullptr);
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), true)) << reader.zip.last_error();
  }
  EXPECT_EQ(tree(folder.path()), expected);

  // An extraction that finds every file in place still tidies the folders it looks into.
  write_file(folder.path() / ("docs/.readme.txt." + dead + ".6.part"), "half");
  BufferReader again(build_zip(kPackage).bytes, nullptr);
  ASSERT_TRUE(again.zip.UnZipFile(0, folder.path(), false));
  EXPECT_EQ(tree(folder.path()), expected);
}

// lstat reports a link's own mode; only the permission bits are kept.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(TZipRead, AReplacedFileKeepsItsModeAndOwner) {
  // With umask 022 a new file gets 0666 & ~022 = 0644.
  const mode_t saved_umask = umask(022);
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    TempFolder folder;
    write_file(folder.path() / "Quelmar.exe", "old program");
    chmod((folder.path() / "Quelmar.exe").c_str(), 0755);
    std::filesystem::create_directory(folder.path() / "docs");
    write_file(folder.path() / "docs/readme.txt", "old configuration");
    chmod((folder.path() / "docs/readme.txt").c_str(), 0600);
    // The ownership can be changed, and its survival checked, only as root.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((folder.path() / "Quelmar.exe").c_str(), 4321, 4322), 0);
    }

    BufferReader reader(build_zip(kPackage).bytes, nullptr);
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), flush)) << reader.zip.last_error();
    ASSERT_TRUE(reader.zip.FinishWrites().ok());
    EXPECT_EQ(read_whole_file(folder.path() / "Quelmar.exe"), kPackage[2].content);
    EXPECT_EQ(mode_of(folder.path() / "Quelmar.exe"), 0755u);
    EXPECT_EQ(mode_of(folder.path() / "docs/readme.txt"), 0600u);
    EXPECT_EQ(mode_of(folder.path() / "empty.txt"), 0644u);  // new: as any new file
    if (root) {
      struct stat info {};
      stat((folder.path() / "Quelmar.exe").c_str(), &info);
      EXPECT_EQ(info.st_uid, 4321u);
      EXPECT_EQ(info.st_gid, 4322u);
    }
  }
  // Restored after both passes.
  umask(saved_umask);
}

TEST(TZipRead, FollowsFolderLinksThatWereThereButReplacesALinkAtTheEntrysName) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    TempFolder root;
    const std::filesystem::path target = root.path() / "target";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(root.path() / "moved-docs");
    write_file(root.path() / "secret.txt", "secret");
    // The docs link was already there, so it is followed and readme.txt lands in moved-docs.
    std::filesystem::create_directory_symlink("../moved-docs", target / "docs");
    std::filesystem::create_symlink("../secret.txt", target / "Quelmar.exe");
    // Its file looks like the entry (same size and time), so only a link taken for a file
    // would be left as it is.
    write_file(root.path() / "blank.txt", "");
    const std::time_t entry_time = local_time(2024, 3, 5, 11, 20, 30);
    const timespec times[2] = {{entry_time, 0}, {entry_time, 0}};
    utimensat(AT_FDCWD, (root.path() / "blank.txt").c_str(), times, 0);
    // Same size (0) and the entry's time, so only a link mistaken for a file would be kept.
    std::filesystem::create_symlink("../blank.txt", target / "empty.txt");

    BufferReader reader(build_zip(kPackage).bytes, nullptr);
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, target, flush)) << reader.zip.last_error();
    ASSERT_TRUE(reader.zip.FinishWrites().ok());
    // The folder an operator moved elsewhere and linked is where its files go.
    EXPECT_TRUE(std::filesystem::is_symlink(target / "docs"));
    EXPECT_EQ(read_whole_file(root.path() / "moved-docs/readme.txt"), "read me\n");
    // A link at an entry's own name is replaced by the file; what it pointed to is untouched.
    EXPECT_EQ(read_whole_file(root.path() / "secret.txt"), "secret");
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(target / "Quelmar.exe")));
    EXPECT_EQ(read_whole_file(target / "Quelmar.exe"), kPackage[2].content);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(target / "empty.txt")));
  }
}

TEST(TZipRead, FindsFilesAndFoldersWhoseNamesDifferOnlyInCase) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    TempFolder folder;
    write_file(folder.path() / "quelmar.exe", "old program");
    // Existing names in other cases must be reused rather than duplicated.
    std::filesystem::create_directories(folder.path() / "DOCS");
    std::filesystem::create_directories(folder.path() / "RELAT\xC3\x93RIOS");  // "Ó"
    BufferReader reader(build_zip({{.name = "Quelmar.exe", .content = "new program"},
                                   {.name = "docs/readme.txt", .content = "read me"},
                                   {.name = "relat\xC3\xB3rios/m\xC3\xAAs.txt", .content = "month"},
                                   {.name = "Notes.txt", .content = "first"},
                                   {.name = "NOTES.TXT", .content = "second"}})
                            .bytes,
                        nullptr);
    for (int i = 0; i < reader.zip.Count(); ++i)
      ASSERT_TRUE(reader.zip.UnZipFile(i, folder.path(), flush)) << reader.zip.last_error();
    ASSERT_TRUE(reader.zip.FinishWrites().ok());
    EXPECT_EQ(tree(folder.path()),
              (std::set<std::string>{"quelmar.exe", "DOCS", "DOCS/readme.txt", "RELAT\xC3\x93RIOS",
                                     "RELAT\xC3\x93RIOS/m\xC3\xAAs.txt", "Notes.txt"}));
    EXPECT_EQ(read_whole_file(folder.path() / "quelmar.exe"), "new program");
    EXPECT_EQ(read_whole_file(folder.path() / "Notes.txt"), "second");
    EXPECT_TRUE(reader.zip.CheckFile(0, folder.path()));
    // The check finds each file under its existing case.
    EXPECT_TRUE(reader.zip.CheckFile(2, folder.path()));
  }
}

// While it lives, the process may map only `room` bytes more than it has, as on a machine
// with little memory. AddressSanitizer reserves its shadow memory up front and stops the
// program at any failed allocation, so under it nothing is limited.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t room) {
    // The current limit is saved first, so the destructor restores it even under AddressSanitizer.
    getrlimit(RLIMIT_AS, &saved_);
#ifdef __SANITIZE_ADDRESS__
    static_cast<void>(room);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) {
        // The current size in bytes plus room: 200,000 kB gives 204,800,000 bytes plus 1 GiB. The
        // hard limit is unchanged.
        const rlimit limited{std::stoull(line.substr(7)) * 1024 + room, saved_.rlim_max};
        setrlimit(RLIMIT_AS, &limited);
      }
#endif
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit saved_{};
};

// The headers promise more content than the entry's data could ever give: 4 MiB that do not
// compress declaring 4 GiB, and a few bytes declaring 1 GiB, on a machine where 4 GiB cannot
// be had. Neither may throw or be written.
TEST(TZipRead, DeclaredSizesTheDataCannotGiveFailLikeACrcError) {
  // A fixed seed gives the same noise on every run. Random bytes barely compress, so the deflated
  // entry stays near 4 MiB.
  std::mt19937 random(11);
  // 4 << 20 is 4,194,304 bytes.
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const FixtureEntry cases[] = {
      {.name = "noise.bin", .content = noise, .full_size = 0xFFFFFFF0},
      {.name = "noise.bin", .content = "abc", .full_size = 0x40000000},
  };
  for (const FixtureEntry& entry : cases) {
    SCOPED_TRACE(entry.content.size());
    TempFolder folder;
    RecordingReporter reporter;
    BufferReader reader(build_zip({entry}).bytes, &reporter);
    ASSERT_EQ(reader.zip.Count(), 1);
    // The limit is set after the archive is built, so it bounds only the reader's work, with 1 GiB
    // of room against a 4 GiB promise.
    const AddressSpaceLimit limit(std::uint64_t{1} << 30);
    EXPECT_TRUE(reader.zip.UnZip(0).empty());
    EXPECT_EQ(reader.zip.last_error(), "noise.bin: CRC não confere");
    EXPECT_FALSE(reader.zip.UnZipFile(0, folder.path(), true));
    EXPECT_EQ(reader.zip.last_error(), "noise.bin: CRC não confere");
    // The first dialog comes from UnZip, the second from UnZipFile.
    ASSERT_EQ(reporter.dialogs.size(), 2u);
    EXPECT_EQ(reporter.dialogs[1].text, "CRC");
    // Nothing, not even a temporary file, is left.
    EXPECT_TRUE(tree(folder.path()).empty());
  }
}

}  // namespace
}  // namespace lumetra
