// Tests of the settings file class: the Windows private-profile reading rules, writes that keep
// every untouched line, refused names, and writes that fail without harming the file.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.h"
#include "support/error_text.h"
#include "support/fault.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::read_whole_file;

// Each test gets a new temporary folder with ini_ bound to Quelmar.ini in it, and the file does
// not exist until a test writes it. Members are initialized in declaration order, so folder_ must
// stay before path_, and path_ before ini_.
class IniFileTest : public ::testing::Test {
 protected:
  // Binary mode, so the bytes a test gives, line ends included, are exactly the file's bytes.
  void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string content() const { return read_whole_file(path_); }
  // Returns every name in the folder except the settings file, so a temporary file left behind by
  // a write shows up here.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path() != path_) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::TempFolder folder_;
  std::filesystem::path path_ = folder_.path() / "Quelmar.ini";
  IniFile ini_{path_};
};

// A file as a person might leave it after editing it by hand.
const std::string kHandEdited =
    "\xEF\xBB\xBF; settings of the Loja installation\r\n"
    "orphan=before any section\r\n"
    "\r\n"
    "[SISTEMA]\r\n"
    "  Server = https://old.example/api/V1/  \r\n"
    "; keep this comment\r\n"
    "PathBackup=/srv/backup/\r\n"
    "\r\n"
    "[Loja]\n"
    "Servidor=10.0.0.5\n"
    "Porta=3306\n"
    "porta=1111\n"
    "garbage line without equals \x01\xFF\n"
    "\n"
    "[loja]\r\n"
    "Porta=9999\r\n"
    "[Filial]\r\n"
    "Servidor=\"quoted host\"\r\n"
    "Alias=filial";

TEST_F(IniFileTest, ReadsByTheWindowsRules) {
  write(kHandEdited);
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Sistema", "SERVER", "https://old.example/api/V1/"},  // case and blanks ignored
      {"sistema", "pathbackup", "/srv/backup/"},
      {"LOJA", "porta", "3306"},              // of duplicate sections and keys the first counts
      {"Filial", "Servidor", "quoted host"},  // one pair of quotes removed
      {"Filial", "Alias", "filial"},          // last line without a line end
      {"Loja", "orphan", "default"},          // keys before any section belong to none
      {"Loja", "garbage line without equals \x01\xFF", "default"},
      {"Nowhere", "Porta", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini_.read_string(c.section, c.key, "default"), c.expected);
  }
  // Sections come in file order, spelled as they first appear, and the second [loja] adds no
  // entry.
  EXPECT_EQ(ini_.read_sections(), (std::vector<std::string>{"SISTEMA", "Loja", "Filial"}));
}

TEST_F(IniFileTest, WritingOneKeyKeepsEveryOtherLineByteForByte) {
  write(kHandEdited);
  // Section and key match regardless of case, yet the line keeps its own spelling "Porta". Only
  // the first of the duplicate Porta lines changes.
  ini_.write_string("loja", "PORTA", "3307");
  std::string expected = kHandEdited;
  // 10 is the length of "Porta=3306", so exactly that line's text is swapped.
  expected.replace(expected.find("Porta=3306"), 10, "Porta=3307");
  EXPECT_EQ(content(), expected);

  ini_.write_string("Sistema", "Novo", "x");  // after the last key, before the blank line
  // 25 is the length of that line with its "\r\n". The new line takes that section's CRLF ends,
  // although the [Loja] section below uses bare LF.
  expected.replace(expected.find("PathBackup=/srv/backup/\r\n"), 25,
                   "PathBackup=/srv/backup/\r\nNovo=x\r\n");
  EXPECT_EQ(content(), expected);

  ini_.write_string("Filial", "Porta", "1");  // the last line gets its line end first
  // The file ended after "Alias=filial" without a line end. The CRLF added first matches that
  // section's style.
  EXPECT_EQ(content(), expected + "\r\nPorta=1\r\n");
}

TEST_F(IniFileTest, NewSectionsGoAtTheEndInTheFilesLineEndStyle) {
  write("[A]\nx=1");
  ini_.write_string("B", "y", "2");
  // Both the missing line end after "x=1" and the new section use the file's "\n".
  EXPECT_EQ(content(), "[A]\nx=1\n[B]\ny=2\n");

  std::filesystem::remove(path_);
  ini_.write_string("Nova", "Porta", "3306");  // a missing file is created
  // With no file to take a style from, lines end in "\r\n". The empty leftovers show that no
  // temporary file remains.
  EXPECT_EQ(content(), "[Nova]\r\nPorta=3306\r\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IniFileTest, MissingFileReadsDefaults) {
  EXPECT_EQ(ini_.read_string("Sistema", "Server", "d"), "d");
  EXPECT_EQ(ini_.read_integer("Sistema", "Porta", 7), 7);
  EXPECT_TRUE(ini_.read_sections().empty());
}

TEST_F(IniFileTest, SeesChangesMadeByAnotherProgramAtTheNextRead) {
  write("[S]\nk=1\n");
  EXPECT_EQ(ini_.read_string("S", "k", ""), "1");
  write("[S]\nk=2\n");
  // Each read_string sees the file as it is at that moment; nothing from an earlier read is kept.
  EXPECT_EQ(ini_.read_string("S", "k", ""), "2");
}

TEST_F(IniFileTest, HeldContentsAnswerFromOneReadUntilTheNextWrite) {
  write("[S]\nk=1\nj=a\n");
  IniFile held(path_);
  // From here on, reads answer from the contents as they are now, whatever later happens to the
  // file.
  held.hold_contents();
  write("[S]\nk=2\nj=b\n[T]\n");
  EXPECT_EQ(held.read_string("S", "k", ""), "1");
  EXPECT_EQ(held.read_string("S", "j", ""), "a");
  EXPECT_EQ(held.read_sections(), std::vector<std::string>{"S"});
  EXPECT_EQ(ini_.read_string("S", "k", ""), "2") << "other objects still read the file";

  // The write lands on the file as it is now, and reads go to the file again after it.
  held.write_string("S", "j", "c");
  // The write worked on the file's current text, keeping k=2 and [T], not on the held text, so
  // only j changed.
  EXPECT_EQ(content(), "[S]\nk=2\nj=c\n[T]\n");
  write("[S]\nk=3\n");
  // After the write the held contents are dropped, and k=3 comes from the file.
  EXPECT_EQ(held.read_string("S", "k", ""), "3");
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  const struct {
    const char* stored;
    int expected;
  } cases[] = {
      {"12", 12},
      {"-5", -5},
      {"0x1A", 26},
      {"0X1a", 26},
      {"$10", 16},
      {"abc", 99},
      {"", 99},
      {"12abc", 99},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 99},
      {"99999999999999999999", 99},
      {"0x", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write(std::string("[S]\nn=") + c.stored + "\n");
    // A leading "0x", "0X" or "$" means hex, so "$10" is 16. Trailing letters, no digits, or a
    // number outside the 32-bit int range (2147483648 is one past the top) give the default 99.
    EXPECT_EQ(ini_.read_integer("S", "n", 99), c.expected);
  }
  ini_.write_bool("S", "on", true);
  ini_.write_bool("S", "off", false);
  ini_.write_integer("S", "n", -42);
  // n was replaced in place, and on and off were appended after it in the order written, with the
  // file's "\n" ends. True and false are stored as 1 and 0.
  EXPECT_EQ(content(), "[S]\nn=-42\non=1\noff=0\n");
  EXPECT_TRUE(ini_.read_bool("S", "on", false));
  EXPECT_FALSE(ini_.read_bool("S", "off", true));
  // A missing key gives the default for booleans too.
  EXPECT_TRUE(ini_.read_bool("S", "missing", true));
}

TEST_F(IniFileTest, LongValuesAreReadBackUpTo2047Characters) {
  const auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string ascii(3000, 'a');
  const std::string accented = repeat("\xC3\xA9", 2100);       // one code unit, two bytes each
  const std::string emoji = repeat("\xF0\x9F\x98\x80", 1100);  // two code units each
  write("[S]\nascii=" + ascii + "\naccented=" + accented + "\nemoji=" + emoji + "\n");
  // The limit counts UTF-16 code units, not bytes: here that is 2047 ASCII letters.
  EXPECT_EQ(ini_.read_string("S", "ascii", ""), std::string(2047, 'a'));
  // Each two-byte character is one unit, so 2047 of them come back, which is 4094 bytes.
  EXPECT_EQ(ini_.read_string("S", "accented", ""), repeat("\xC3\xA9", 2047));
  // Each emoji is two units, so 1023 of them make 2046. A 1024th would need 2048, so it is left
  // out rather than split.
  EXPECT_EQ(ini_.read_string("S", "emoji", ""), repeat("\xF0\x9F\x98\x80", 1023));

  ini_.write_string("S", "other", "1");  // the long lines stay whole in the file
  // The limit applies only to what is read; a write copies the untouched long lines whole.
  EXPECT_EQ(content(),
            "[S]\nascii=" + ascii + "\naccented=" + accented + "\nemoji=" + emoji + "\nother=1\n");

  // In a file of the Windows code page every byte is one character.
  const std::string raw(3000, '\xFF');
  write("[S]\nraw=" + raw + "\n");
  // These bytes are not valid UTF-8, so the file is read in the code page. Each byte comes back as
  // one two-byte UTF-8 character, 2047 of them.
  EXPECT_EQ(ini_.read_string("S", "raw", ""), repeat("\xC3\xBF", 2047));
}

// "Loja São João" and its database as the Windows program writes them: in Windows-1252.
const std::string kWindowsFile =
    "[Sistema]\r\n"
    "PathBackup=C:\\Quelmar\\C\xF3pias\r\n"
    "[Loja S\xE3o Jo\xE3o]\r\n"
    "Alias=s\xE3o_jo\xE3o\r\n"
    "Servidor=10.0.0.5\r\n";

TEST_F(IniFileTest, AFileInTheWindowsCodePageIsReadAndWrittenInIt) {
  write(kWindowsFile);
  // Names come back in UTF-8 although the file holds code-page bytes.
  EXPECT_EQ(ini_.read_sections(), (std::vector<std::string>{"Sistema", "Loja São João"}));
  // Case is ignored for accented letters too, so "SÃO" finds "São".
  EXPECT_EQ(ini_.read_string("LOJA SÃO JOÃO", "Alias", ""), "são_joão");
  EXPECT_EQ(ini_.read_string("Sistema", "PathBackup", ""), "C:\\Quelmar\\Cópias");

  ini_.write_string("Loja São João", "Porta", "3306");
  ini_.write_string("Filial Paraná", "Alias", "ação €");
  // The new key goes after the section's last line and the new section goes at the end. Both are
  // encoded in the code page with the file's CRLF ends.
  const std::string written =
      kWindowsFile + "Porta=3306\r\n[Filial Paran\xE1]\r\nAlias=a\xE7\xE3o \x80\r\n";
  EXPECT_EQ(content(), written);

  // A character the code page lacks is refused rather than written as something else.
  EXPECT_EQ(testing::error_text([&] { ini_.write_string("Łódź", "Alias", "x"); }),
            "Unable to write to " + path_.string() +
                ": 'Łódź' has characters that the file's code page (Windows-1252) lacks");
  // Values are checked as well as names. The refused section name above raised an Error whose text
  // names the file, the name and the code page.
  EXPECT_THROW(ini_.write_string("Loja São João", "Obs", "日本"), Error);
  // Neither refused write changed a single byte.
  EXPECT_EQ(content(), written);

  // The section is matched regardless of case, and its header and key are removed.
  ini_.erase_section("filial paraná");
  EXPECT_EQ(content(), kWindowsFile + "Porta=3306\r\n");
}

TEST_F(IniFileTest, AUtf8FileStaysUtf8) {
  write("[Loja S\xC3\xA3o Jo\xC3\xA3o]\nAlias=loja\n");
  // A file that already holds valid UTF-8 is written in UTF-8, so characters outside the Windows
  // code page are accepted.
  ini_.write_string("Loja São João", "Porta", "1");
  ini_.write_string("Łódź", "Alias", "ação");
  EXPECT_EQ(content(),
            "[Loja S\xC3\xA3o Jo\xC3\xA3o]\nAlias=loja\nPorta=1\n"
            "[\xC5\x81\xC3\xB3"
            "d\xC5\xBA]\nAlias=a\xC3\xA7\xC3\xA3o\n");

  std::filesystem::remove(path_);  // a new file is UTF-8
  ini_.write_string("São João", "Alias", "ã");
  // A new file gets CRLF ends and UTF-8 text.
  EXPECT_EQ(content(), "[S\xC3\xA3o Jo\xC3\xA3o]\r\nAlias=\xC3\xA3\r\n");
}

TEST_F(IniFileTest, BinaryGarbageIsReadAndKept) {
  std::string garbage;
  // Every byte value appears, in a repeatable order.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  write(garbage);
  (void)ini_.read_string("S", "k", "");
  (void)ini_.read_sections();
  ini_.write_string("Novo", "k", "v");
  // Reads must not throw on such a file. The write keeps every byte of it ahead of the new
  // section.
  EXPECT_EQ(content().substr(0, garbage.size()), garbage);
  EXPECT_EQ(ini_.read_string("Novo", "k", ""), "v");
}

TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldCorruptTheFile) {
  write("[S]\nk=1\n");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A]B", "k", "v"},      {"A\nB", "k", "v"},   {"", "k", "v"},
      {"S", "a=b", "v"},      {"S", "a\r\nb", "v"}, {"S", "[X]", "v"},
      {"S", ";comment", "v"}, {"S", " ", "v"},      {"S", "k", "two\nlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
    // The cases hold a "]", line breaks, an "=", a leading "[" or ";", an empty name or only
    // blanks. Each must raise and leave the file as it was.
    EXPECT_THROW(ini_.write_string(c.section, c.key, c.value), Error);
    EXPECT_EQ(content(), "[S]\nk=1\n");
  }
}

TEST_F(IniFileTest, AWriteTheSystemRefusesRaisesUnableToWrite) {
  // A plain file stands where a folder is needed, so the settings file under it cannot be created.
  std::ofstream(folder_.path() / "not-a-folder") << "x";
  IniFile unreachable(folder_.path() / "not-a-folder" / "Quelmar.ini");
  // For a failure the system reports, the message is just "Unable to write to" and the path.
  EXPECT_EQ(testing::error_text([&] { unreachable.write_string("S", "k", "v"); }),
            "Unable to write to " + unreachable.path().string());
}

TEST_F(IniFileTest, AWriteInterruptedBeforeItsRenameLeavesTheOldFileWhole) {
  const std::string old_content = "[S]\r\nk=1\r\n; comment\r\n";
  write(old_content);
  // The new file would be far larger than the limit: its write fails half-way, as on a full disk.
  const int status = testing::run_with_file_size_limit(64, [this] {
    return testing::error_text([this] {
             ini_.write_string("S", "big", std::string(100000, 'x'));
           }) == "Unable to write to " + path_.string();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(content(), old_content);
  // front() is evaluated only when the check fails, because the streamed message is built only
  // then, so it never runs on an empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(IniFileTest, EraseSectionRemovesEveryCopyAndNothingElse) {
  // [A] and [a] are the same section, so both copies go with their keys. The "; about A" line lies
  // after b=1 and before [a], so it belongs to [B] and stays.
  write("[A]\na=1\n[B]\nb=1\n; about A\n[a]\na=2\n");
  ini_.erase_section("a");
  EXPECT_EQ(content(), "[B]\nb=1\n; about A\n");
  ini_.erase_section("Missing");
  // Erasing a section that is not there leaves the file unchanged.
  EXPECT_EQ(content(), "[B]\nb=1\n; about A\n");
}

TEST_F(IniFileTest, KeepsTheModeOfTheFileItReplaces) {
  write("[S]\nk=1\n");
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The write replaces the file, yet the new file must keep the owner-only read/write mode set
  // just before.
  ini_.write_string("S", "k", "2");
  EXPECT_EQ(std::filesystem::status(path_).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace lumetra
