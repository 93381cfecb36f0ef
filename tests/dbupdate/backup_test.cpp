// Tests of the backup before an update, with the real dump tool against the fixture server.
#include "dbupdate/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <tuple>

#include "common/error.h"
#include "common/scramble.h"
#include "common/text.h"
#include "config/custom_config.h"
#include "dbupdate/backup_record.h"
#include "platform/sha256.h"
#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::kProfile;
using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// The five lines every failed backup ends with in these tests; the test of a single missing dump
// builds its own.
const Lines kNotDone = {"Backup não foi concluído", " ",
                        "**** Arquivo dos dados não foi gerado ***",
                        "**** Arquivo das definições do sistema não foi gerado ****", " "};

void write_file(const fs::path& path, const std::string& content) {
  // Binary mode, so no byte is changed on the way to disk.
  std::ofstream(path, std::ios::binary) << content;
}

// The scrambled control dump back in the dump's bytes.
std::string unscrambled(const fs::path& file) {
  // unscramble_bytes works in place on the bytes just read.
  std::string bytes = testing::read_whole_file(file);
  unscramble_bytes(bytes);
  return bytes;
}

// Every byte value once, in the order of their codes.
std::string every_byte() {
  std::string bytes;
  // Where char is signed, values above 127 become negative chars but keep the same bytes.
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

// Two uppercase hex digits per byte, high half first: the byte 0x3A gives "3A"; used to write
// arbitrary bytes as an x'...' literal in SQL.
std::string hex_of(const std::string& bytes) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// fs::status follows symlinks, so this is the mode of the target.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

// Sets the umask for the life of this object.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  // Not copyable, so the old mask is restored exactly once.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class BackupTest : public ::testing::Test {
 protected:
  // Each test gets fresh data and control database names, and a profile that points at them.
  void SetUp() override {
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    use_profile(control_);
  }
  void use_profile(const std::string& control) { use_profile(data_, control); }
  void use_profile(const std::string& data, const std::string& control) {
    // The old profile is destroyed before the new one is built, so two profiles never exist at
    // once over the same folder.
    profile_.reset();
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data, control);
  }
  // The backup folders made so far.
  std::vector<fs::path> backup_folders() {
    // Every entry under backup, files included, in directory order, which is unspecified; callers
    // sort the result or only count it.
    std::vector<fs::path> folders;
    if (!fs::exists(folder_.path() / "backup")) return folders;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "backup"))
      folders.push_back(entry.path());
    return folders;
  }
  // A dump tool in the program folder, which is looked for before PATH.
  void fake_dump_tool(const std::string& body) {
    // The tool is a shell script that picks the value of --result-file= out of its arguments into
    // $f, so the body can write the dump there; owner_all makes it executable by its owner alone.
    const fs::path tool = folder_.path() / "mysqldump";
    write_file(tool,
               "#!/bin/sh\nfor a; do case $a in --result-file=*) f=${a#--result-file=};; esac; "
               "done\n" +
                   body + "\n");
    fs::permissions(tool, fs::perms::owner_all);
  }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  // Built from reporter_, so reporter_ must be declared before it.
  Progress progress_{reporter_};
  testing::TestDatabases databases_;
  std::string data_;
  std::string control_;
  std::unique_ptr<testing::TestProfile> profile_;
  // Declared last, so folder_ and progress_ exist when it is built; data_ and control_ are set
  // only later, in SetUp.
  DatabaseBackup backup_{progress_, folder_.path()};
};

TEST_F(BackupTest, BackupOfBothDatabasesRestoresTheSameRows) {
  auto& root = databases_.root();
  // The data table holds accented text, an escaped newline and doubled quotes, to check that they
  // come through the dump and the reload.
  root.run("create table " + quote_identifier(data_) +
           ".produto (id int primary key, nome varchar(40)) character set utf8mb4; insert into " +
           quote_identifier(data_) + ".produto values (1, 'ação'), (2, 'x\\ny ''z''')");
  // Text past U+00F8 and binary bytes of every value must survive the scrambling too: 0x03 and
  // 0x06 scramble into LF and CR.
  root.run("create table " + quote_identifier(control_) +
           ".menudef (id int primary key, texto text, icone blob) character set utf8mb4; "
           "insert into " +
           quote_identifier(control_) +
           ".menudef values (1, 'Cadastro de preços', null), (2, 'Número último € 😀 #!;', "
           "x'" +
           hex_of(every_byte()) +
           "'), (3, 'Fim', ''), "
           "(4, concat('a', char(3), char(6), 'b\\r\\n'), unhex('0306030A060D'))");
  // The expected folder listing shows which of these are copied: a.xml, b.dll, c.exe, lumetra and
  // UPPER.INI, but not .hidden.ini or notes.txt.
  for (const char* name :
       {"a.xml", "b.dll", "c.exe", "lumetra", "UPPER.INI", ".hidden.ini", "notes.txt", "shop.sql"})
    write_file(folder_.path() / name, name);  // an old dump in the way is replaced

  // The reported lines are printed if the backup fails, to show why.
  ASSERT_TRUE(backup_.Backup(kProfile)) << ::testing::PrintToString(reporter_.lines);
  EXPECT_EQ(reporter_.lines, (Lines{"Backup dos arquivos", "Backup concluído com sucesso"}));
  // The values the partial progress bar received, in order, ending at 0.
  EXPECT_EQ(reporter_.partial_bar, (std::vector<int>{14, 24, 38, 52, 66, 80, 94, 0}));
  EXPECT_TRUE(reporter_.dialogs.empty());

  const std::vector<fs::path> folders = backup_folders();
  ASSERT_EQ(folders.size(), 1u);
  // Twelve characters: the name a minute gives, with no -NNN suffix since this is the only backup.
  EXPECT_EQ(folders[0].filename().string().size(), 12u);
  EXPECT_EQ(testing::names_in(folders[0]),
            (std::vector<std::string>{"Quelmar.ini", "UPPER.INI", "a.xml", "b.dll", "c.exe",
                                      "conteudo.sha256", "controle.sql", "lumetra", "shop.sql"}));
  // After a successful run neither dump nor controle.bak is left in the program folder.
  for (const char* name : {"shop.sql", "controle.sql", "controle.bak"})
    EXPECT_FALSE(fs::exists(folder_.path() / name)) << name;

  // The control dump is stored scrambled.
  const std::string control_dump = unscrambled(folders[0] / "controle.sql");
  EXPECT_NE(control_dump.find("Cadastro de preços"), std::string::npos);
  // The raw file lacks the text, so the control dump is not stored in clear.
  EXPECT_EQ(testing::read_whole_file(folders[0] / "controle.sql").find("Cadastro"),
            std::string::npos);

  const std::string data_copy = databases_.name("dados_copia");
  const std::string control_copy = databases_.name("controle_copia");
  DbConnection restore;
  ASSERT_TRUE(restore.connect(testing::root_settings(data_copy)).ok());
  // The data dump is loaded as stored; the control dump only after unscrambling.
  const Status data_loaded = restore.execute(testing::read_whole_file(folders[0] / "shop.sql"));
  ASSERT_TRUE(data_loaded.ok()) << data_loaded.failure().message;
  ASSERT_TRUE(restore.connect(testing::root_settings(control_copy)).ok());
  const Status control_loaded = restore.execute(control_dump);
  ASSERT_TRUE(control_loaded.ok()) << control_loaded.failure().message;

  // Each original table is compared row by row with its copy loaded from the backup.
  for (const auto& [original, copy, table] :
       {std::tuple{data_, data_copy, "produto"}, std::tuple{control_, control_copy, "menudef"}}) {
    SCOPED_TRACE(table);
    const auto rows_of = [&](const std::string& db) {
      return root.rows("select * from " + quote_identifier(db) + "." + table + " order by id");
    };
    EXPECT_EQ(rows_of(copy), rows_of(original));
    // At least two rows, so the comparison cannot pass with both tables empty.
    EXPECT_GE(rows_of(copy).size(), 2u);
  }
}

// A stored dump without the line the backup puts before the dump tool's output, which names the
// database's defaults; the dump as it was when that line is missing (and the test fails).
std::string tool_output(const std::string& stored) {
  const std::string heading(kDefaultsHeading);
  // rfind with position 0 is a starts-with test; the first 80 characters are printed on failure.
  EXPECT_EQ(stored.rfind(heading + "CHARACTER SET ", 0), 0u) << stored.substr(0, 80);
  // Without the heading the whole text is returned, so the comparison that follows fails and shows
  // it.
  if (stored.rfind(heading, 0) != 0) return stored;
  // The heading is a single line, so the tool's output starts after the first newline.
  return stored.substr(stored.find('\n') + 1);
}

TEST_F(BackupTest, EveryByteOfTheControlDumpComesBack) {
  // Line breaks of every kind, bytes that scramble into them, and no line break at the end.
  const std::string dump = every_byte() + "\r\n\x03\x06\n" + every_byte() + "\x06";
  write_file(folder_.path() / "dump.bin", dump);
  // The tool runs in the program folder, so the relative dump.bin resolves there; it is called
  // once per database, so both dumps get these bytes.
  fake_dump_tool("cp dump.bin \"$f\"");
  ASSERT_TRUE(backup_.Backup(kProfile));
  ASSERT_EQ(backup_folders().size(), 1u);
  EXPECT_EQ(tool_output(unscrambled(backup_folders()[0] / "controle.sql")), dump);
  EXPECT_EQ(tool_output(testing::read_whole_file(backup_folders()[0] / "shop.sql")),
            dump);  // not scrambled
}

TEST_F(BackupTest, DumpsAndTheirFoldersAreClosedToOtherUsers) {
  // With a umask of 0, new files would be open to all, so any restriction seen below comes from
  // the backup itself.
  const ScopedUmask open_to_all(0);
  // The mode of each dump while the tool writes it.
  fake_dump_tool("stat -c %a \"$f\" >> modes.txt; echo dump > \"$f\"");
  ASSERT_TRUE(backup_.Backup(kProfile));
  EXPECT_EQ(testing::read_whole_file(folder_.path() / "modes.txt"), "600\n600\n");
  ASSERT_EQ(backup_folders().size(), 1u);
  const fs::path folder = backup_folders()[0];
  // Both the backup root and the new folder are owner-only (0700).
  EXPECT_EQ(mode_of(folder_.path() / "backup"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  for (const char* dump : {"shop.sql", "controle.sql"}) {
    SCOPED_TRACE(dump);
    EXPECT_EQ(mode_of(folder / dump), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(BackupTest, EachDatabaseNeedsItsDump) {
  struct MissingCase {
    bool data_missing;  // otherwise the control database is missing
    const char* kept;   // the dump that was made
    const char* not_done;
  };
  const MissingCase cases[] = {
      {false, "shop.sql", "**** Arquivo das definições do sistema não foi gerado ****"},
      {true, "controle.sql", "**** Arquivo dos dados não foi gerado ***"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.kept);
    reporter_.lines.clear();
    fs::remove_all(folder_.path() / "backup");
    // A database name the test expects not to exist on the server.
    const std::string missing = databases_.name("ausente", false);
    // One of the two databases in the profile is the missing one.
    use_profile(c.data_missing ? missing : data_, c.data_missing ? control_ : missing);
    EXPECT_FALSE(backup_.Backup(kProfile));
    // Six lines: the tool's reason, then the file step, then the closing lines with only the
    // missing dump's line.
    ASSERT_EQ(reporter_.lines.size(), 6u) << ::testing::PrintToString(reporter_.lines);
    // The tool's own reason comes first, on screen.
    const std::string refused = std::string("Backup: ") +
                                (c.data_missing ? "shop.sql" : "controle.sql") +
                                " não foi gerado: mysqldump: Got error: 1049";
    EXPECT_EQ(reporter_.lines[0].rfind(refused, 0), 0u) << reporter_.lines[0];
    EXPECT_EQ(Lines(reporter_.lines.begin() + 1, reporter_.lines.end()),
              (Lines{"Backup dos arquivos", "Backup não foi concluído", " ", c.not_done, " "}));
    // The folder of a backup that did not complete goes, and the dump made goes with it.
    EXPECT_TRUE(backup_folders().empty());
    EXPECT_FALSE(fs::exists(folder_.path() / c.kept));
  }
}

TEST_F(BackupTest, DataDumpTheToolRefusesFailsTheBackupWithItsReason) {
  // A view over a table dropped since: the dump tool stops at it.
  databases_.root().run("create table " + quote_identifier(data_) + ".t (n int); create view " +
                        quote_identifier(data_) + ".v as select n from " + quote_identifier(data_) +
                        ".t; drop table " + quote_identifier(data_) + ".t");
  EXPECT_FALSE(backup_.Backup(kProfile));
  ASSERT_FALSE(reporter_.lines.empty());
  EXPECT_EQ(reporter_.lines[0].rfind("Backup: shop.sql não foi gerado: mysqldump: ", 0), 0u)
      << reporter_.lines[0];
  // The number is only required to appear somewhere in the tool's message.
  EXPECT_NE(reporter_.lines[0].find("1356"), std::string::npos) << reporter_.lines[0];
  // Every failed run ends with the " " line.
  EXPECT_EQ(reporter_.lines.back(), " ");
  EXPECT_TRUE(std::find(reporter_.lines.begin(), reporter_.lines.end(),
                        "**** Arquivo dos dados não foi gerado ***") != reporter_.lines.end());
  EXPECT_FALSE(std::find(reporter_.lines.begin(), reporter_.lines.end(),
                         "Backup concluído com sucesso") != reporter_.lines.end());
}

TEST_F(BackupTest, BackupStartedAgainWithinTheMinuteGetsAFolderOfItsOwn) {
  // Folders of this minute and the next, each holding an earlier backup's dump.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> earlier;
  // Taking the next minute too covers a clock that passes a minute boundary between here and the
  // backup.
  for (const std::time_t when : {now, now + 60}) {
    std::tm local{};
    localtime_r(&when, &local);
    earlier.push_back(backup_folder_name(local));
    fs::create_directories(folder_.path() / "backup" / earlier.back());
    write_file(folder_.path() / "backup" / earlier.back() / "shop.sql", "antes");
  }
  fake_dump_tool("echo depois > \"$f\"");
  ASSERT_TRUE(backup_.Backup(kProfile));

  std::vector<std::string> names;
  for (const fs::path& folder : backup_folders()) names.push_back(folder.filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : earlier)
    EXPECT_EQ(testing::read_whole_file(folder_.path() / "backup" / name / "shop.sql"), "antes");
  // By name, the new folder comes right after the earlier one of its minute.
  const bool first_minute = names[1] == earlier[0] + "-001";
  EXPECT_TRUE(first_minute || names[2] == earlier[1] + "-001") << names[1] << " " << names[2];
  const std::string made = first_minute ? names[1] : names[2];
  EXPECT_EQ(tool_output(testing::read_whole_file(folder_.path() / "backup" / made / "shop.sql")),
            "depois\n");
}

TEST_F(BackupTest, ControlDumpThatCannotBeScrambledRaisesAndLeavesNoClearDump) {
  // A non-empty folder occupying controle.bak makes scrambling the control dump impossible, per
  // the test's name; this failure is raised as Error rather than returned as false.
  fs::create_directories(folder_.path() / "controle.bak" / "in the way");
  EXPECT_THROW(backup_.Backup(kProfile), Error);
  // The backup failed: its dumps in clear are not left beside the program, nor its folder.
  EXPECT_FALSE(fs::exists(folder_.path() / "shop.sql"));
  EXPECT_FALSE(fs::exists(folder_.path() / "controle.sql"));
  EXPECT_TRUE(backup_folders().empty());
  EXPECT_TRUE(progress_.run_summary.backup_folder.empty());
  EXPECT_TRUE(progress_.run_summary.backup_failed);
  EXPECT_TRUE(backup_.folder().empty());
}

TEST_F(BackupTest, TheRecordListsEveryCopyWithItsSizeAndDigest) {
  // Each file's content is its own name, so a.xml holds 5 bytes.
  for (const char* name : {"a.xml", "b.dll", "lumetra"}) write_file(folder_.path() / name, name);
  ASSERT_TRUE(backup_.Backup(kProfile)) << ::testing::PrintToString(reporter_.lines);
  ASSERT_EQ(backup_folders().size(), 1u);
  const fs::path folder = backup_folders()[0];
  EXPECT_EQ(backup_.folder(), folder);
  EXPECT_EQ(progress_.run_summary.backup_folder, folder);
  EXPECT_FALSE(progress_.run_summary.backup_failed);

  const Result<std::vector<BackedUpFile>> record = read_backup_record(folder);
  ASSERT_TRUE(record.ok()) << record.failure().message;
  std::vector<std::string> listed;
  for (const BackedUpFile& file : record.value()) {
    SCOPED_TRACE(file.name);
    listed.push_back(file.name);
    const std::string bytes = testing::read_whole_file(folder / file.name);
    EXPECT_EQ(file.size, bytes.size());
    EXPECT_EQ(file.sha256, sha256_hex(bytes));
    // An empty text from backup_file_mismatch means the copy matches its entry.
    EXPECT_EQ(backup_file_mismatch(folder, file), "");
  }
  std::sort(listed.begin(), listed.end());
  // The record lists the copies and the dumps but not itself.
  EXPECT_EQ(listed, (std::vector<std::string>{"Quelmar.ini", "a.xml", "b.dll", "controle.sql",
                                              "lumetra", "shop.sql"}));
  // One line per file: its SHA-256, its size and its name.
  EXPECT_NE(
      testing::read_whole_file(folder / "conteudo.sha256").find(sha256_hex("a.xml") + " 5 a.xml\n"),
      std::string::npos);
  EXPECT_TRUE(is_complete_backup(folder));
}

TEST_F(BackupTest, OnlyAFolderWithItsRecordAndBothDumpsIsComplete) {
  ASSERT_TRUE(backup_.Backup(kProfile));
  const fs::path folder = backup_.folder();
  struct SpoiltCase {
    const char* what;
    std::function<void()> spoil;
  };
  // The intact record and data dump, written back before each case.
  const std::string record = testing::read_whole_file(folder / "conteudo.sha256");
  const std::string data_dump = testing::read_whole_file(folder / "shop.sql");
  // Cutting the record at 70 characters stops inside its first line, whose SHA-256 alone takes 64
  // hex digits.
  const SpoiltCase cases[] = {
      {"the record missing", [&] { fs::remove(folder / "conteudo.sha256"); }},
      {"the record cut short",
       [&] { write_file(folder / "conteudo.sha256", record.substr(0, 70)); }},
      {"the data dump cut short", [&] { fs::resize_file(folder / "shop.sql", 10); }},
      {"the data dump missing", [&] { fs::remove(folder / "shop.sql"); }},
  };
  // Each case restores the record and the dump and checks the folder is complete before spoiling
  // one thing, so each case tests a single fault.
  for (const SpoiltCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder / "conteudo.sha256", record);
    write_file(folder / "shop.sql", data_dump);
    ASSERT_TRUE(is_complete_backup(folder));
    c.spoil();
    EXPECT_FALSE(is_complete_backup(folder));
  }
  // An entry with the dump's full size and digest, checked against the file rewritten one byte
  // shorter; the message gives the size found first and the recorded size second.
  const BackedUpFile cut{"shop.sql", data_dump.size(), sha256_hex(data_dump)};
  write_file(folder / "shop.sql", data_dump.substr(1));
  EXPECT_EQ(backup_file_mismatch(folder, cut), "tem " + std::to_string(data_dump.size() - 1) +
                                                   " bytes, e o backup copiou " +
                                                   std::to_string(data_dump.size()));
}

TEST_F(BackupTest, DumpsThatFailOrWriteNothingDoNotCount) {
  struct ToolCase {
    const char* tool;
    const char* reason;  // shown for each dump
  };
  const ToolCase tools[] = {
      {"echo partial > \"$f\"; echo 'mysqldump: Got error' >&2; exit 2",
       "mysqldump: Got error"},                               // a failing dump
      {"exit 0", "o arquivo gerado está vazio"},              // says yes, writes nothing
      {": > \"$f\"; exit 0", "o arquivo gerado está vazio"},  // an empty file
      {"exit 3", "código de saída 3"},
  };
  // The tool is called for both dumps, so each case expects its reason twice, then the file step,
  // then kNotDone.
  for (const ToolCase& c : tools) {
    SCOPED_TRACE(c.tool);
    reporter_.lines.clear();
    fake_dump_tool(c.tool);
    EXPECT_FALSE(backup_.Backup(kProfile));
    Lines expected = {std::string("Backup: shop.sql não foi gerado: ") + c.reason,
                      std::string("Backup: controle.sql não foi gerado: ") + c.reason,
                      "Backup dos arquivos"};
    expected.insert(expected.end(), kNotDone.begin(), kNotDone.end());
    EXPECT_EQ(reporter_.lines, expected);
    // A failed or empty dump is not left beside the program, not even the partial one the first
    // tool writes.
    EXPECT_FALSE(fs::exists(folder_.path() / "shop.sql"));
    EXPECT_FALSE(fs::exists(folder_.path() / "controle.sql"));
  }
}

TEST_F(BackupTest, ADumpThatWritesNothingForTooLongIsEndedAndFailsTheBackup) {
  // The stall limit is set to two seconds through this environment variable.
  testing::ScopedEnv limit("LUMETRA_DUMP_STALL_SECONDS", "2");
  // Like the tool held by a table that another session locked: a first line, then nothing.
  fake_dump_tool("echo '-- dump' > \"$f\"; exec sleep 120");
  EXPECT_FALSE(backup_.Backup(kProfile));
  // Only the line for the data database is looked for; it is the first dump made.
  const std::string ended = "Backup do banco " + data_ + " encerrado: nada foi gravado em ";
  const auto line = std::find_if(reporter_.lines.begin(), reporter_.lines.end(),
                                 [&](const std::string& l) { return l.rfind(ended, 0) == 0; });
  EXPECT_NE(line, reporter_.lines.end()) << ::testing::PrintToString(reporter_.lines);
  EXPECT_FALSE(fs::exists(folder_.path() / "shop.sql"));
}

TEST_F(BackupTest, PasswordReachesTheDumpToolOnlyThroughAPrivateOptionFile) {
  // The tool saves its arguments, a copy of the option file, its mode, its path and where that
  // path links, then exits 1; the backup fails, but the files remain for the checks.
  fake_dump_tool(
      "o=\"${1#--defaults-file=}\"; printf '%s\\n' \"$@\" > args.txt; cp \"$o\" options.txt; "
      "stat -L -c %a \"$o\" > mode.txt; echo \"$o\" > option-file.txt; "
      "readlink \"$o\" > link.txt; exit 1");
  EXPECT_FALSE(backup_.Backup(kProfile));
  const fs::path folder = folder_.path();
  // Run in the program folder; the files hold what the control dump, the last one, was given.
  const std::string option_file = Trim(testing::read_whole_file(folder / "option-file.txt"));
  const std::string port = std::to_string(testing::test_server_port());
  // --defaults-file comes first, as the client programs require; no password appears among the
  // arguments, and -- keeps the database name from being read as an option.
  EXPECT_EQ(testing::read_whole_file(folder / "args.txt"),
            "--defaults-file=" + option_file + "\n--host=127.0.0.1\n--port=" + port +
                "\n--user=root\n--routines\n--result-file=" + (folder / "controle.sql").string() +
                "\n--\n" + control_ + "\n");
  EXPECT_EQ(testing::read_whole_file(folder / "options.txt"),
            "[client]\npassword=\"Qm!7rT2#vX9pL4\"\n");
  // The option file is readable and writable by its owner only.
  EXPECT_EQ(testing::read_whole_file(folder / "mode.txt"), "600\n");
  // Already without a name while the tool reads it: a program killed meanwhile leaves none.
  const std::string link = Trim(testing::read_whole_file(folder / "link.txt"));
  EXPECT_NE(link.find("lumetra-dump-"), std::string::npos) << link;
  // The option path is a descriptor link, and readlink adds " (deleted)" to the target of one
  // whose file has been unlinked.
  EXPECT_TRUE(link.ends_with(" (deleted)")) << link;
}

TEST_F(BackupTest, MissingDumpToolWarnsAndStops) {
  // The PATH is kept to be restored; setenv with 1 overwrites it.
  const std::string path = getenv("PATH");
  // Only the program folder is searched, and no tool was put there.
  setenv("PATH", folder_.path().c_str(), 1);
  const bool done = backup_.Backup(kProfile);
  // Restored right after the call, so the rest of the run sees the usual PATH even when a check
  // below fails.
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(done);
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kWarning);
  EXPECT_EQ(reporter_.dialogs[0].text, "MySQL Dump não encontrado na pasta do lumetra.");
  EXPECT_TRUE(reporter_.lines.empty());
  EXPECT_TRUE(backup_folders().empty());
}

// A dump tool that another user could have put in the folder would run with our rights.
TEST_F(BackupTest, ADumpToolAnotherUserCanReplaceIsNotRunAndFailsTheBackup) {
  // The marker lives in a separate temporary folder, outside the folder whose owner is changed
  // below.
  testing::TempFolder marks;
  const fs::path marker = marks.path() / "ran";
  fake_dump_tool("touch '" + marker.string() + "'");
  // Hands the program folder to uid and gid 65534; the test needs the rights to do so and stops if
  // chown fails.
  ASSERT_EQ(chown(folder_.path().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(backup_.Backup(kProfile));
  const std::string refusal = "Programa recusado: " + (folder_.path() / "mysqldump").string() +
                              " pode ser alterado por outro usuário (a pasta " +
                              folder_.path().string() + " pertence a nobody (uid 65534))";
  // Only the refusal and the closing lines: unlike a failing tool, no file step line is reported.
  Lines expected = {refusal};
  expected.insert(expected.end(), kNotDone.begin(), kNotDone.end());
  EXPECT_EQ(reporter_.lines, expected);
  // No marker means the tool never ran.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(backup_folders().empty());
}

TEST_F(BackupTest, ARelativeBackupRootIsBelowTheProgramFolder) {
  // A relative backup root is resolved against the program folder, not the current directory,
  // which the last check confirms.
  Config->Sistema().SetPathBackup("copias");
  ASSERT_TRUE(backup_.Backup(kProfile));
  const std::vector<std::string> folders = testing::names_in(folder_.path() / "copias");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(progress_.run_summary.backup_folder, folder_.path() / "copias" / folders[0]);
  EXPECT_FALSE(fs::exists(fs::current_path() / "copias"));
}

TEST_F(BackupTest, BackupRootThatCannotBeCreatedFailsBeforeDumping) {
  // Two missing parents above the backup root.
  const fs::path root = folder_.path() / "no" / "such" / "backup";
  Config->Sistema().SetPathBackup(root.string());
  EXPECT_FALSE(backup_.Backup(kProfile));
  // Six lines: the reason the folder could not be made, then kNotDone; neither the file step nor a
  // dump follows.
  ASSERT_EQ(reporter_.lines.size(), 6u);
  EXPECT_EQ(
      reporter_.lines[0].rfind("Não foi possível criar a pasta de backup " + root.string(), 0), 0u)
      << reporter_.lines[0];
  EXPECT_EQ(Lines(reporter_.lines.begin() + 1, reporter_.lines.end()), kNotDone);
  EXPECT_FALSE(fs::exists(folder_.path() / "shop.sql"));
}

TEST(BackupFolderName, YearThenTwoDigitMonthDayHourMinute) {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from 0, so January 2026 is year 126, month 0, written
  // "2026" and "01"; day, hour and minute are padded to two digits.
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 9;
  time.tm_hour = 8;
  time.tm_min = 5;
  EXPECT_EQ(backup_folder_name(time), "202601090805");
  // The last values of each field, all already two digits.
  time.tm_mon = 11, time.tm_mday = 31, time.tm_hour = 23, time.tm_min = 59;
  EXPECT_EQ(backup_folder_name(time), "202612312359");
}

}  // namespace
}  // namespace lumetra
