// Tests of the per-user settings store: its file, typed values, names without regard to case,
// and a damaged file that must neither crash nor be lost.
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using namespace std::string_literals;
using testing::read_whole_file;

// Each test gets a fresh temporary folder; members initialise in declaration order, so folder_,
// path_ and damage_ must stay above store_, which uses all three.
class RegistryStoreTest : public ::testing::Test {
 protected:
  // Creates the missing parent folders first, then writes content byte for byte, embedded NULs and
  // CRs included, for the store to read.
  void write(const std::string& content) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << content;
  }

  testing::TempFolder folder_;
  std::filesystem::path path_ = folder_.path() / "Tarvion" / "Quelmar" / "registry.reg";
  std::vector<std::string> damage_;
  // Each damage report the store makes is appended to damage_, so a test can count the reports and
  // look inside their text.
  RegistryStore store_{path_, [this](const std::string& text) { damage_.push_back(text); }};
};

TEST_F(RegistryStoreTest, WritesARegeditLikeFile) {
  ASSERT_TRUE(store_.create_key("\\SOFTWARE\\Tarvion\\Quelmar").ok());
  ASSERT_TRUE(store_
                  .write_value("\\SOFTWARE\\Tarvion\\Quelmar\\Conexao", "ConexaoSelecionada",
                               {kRegSz, "Loja \"A\"\\B"})
                  .ok());
  // Without the leading backslash this names the same key as the write above, so both values share
  // one section.
  ASSERT_TRUE(store_
                  .write_value("SOFTWARE\\Tarvion\\Quelmar\\Conexao", "Contador",
                               {kRegDword, std::string("\x2a\0\0\0", 4)})
                  .ok());
  // An empty value name is written as @, and binary data as lowercase hex pairs joined by commas.
  ASSERT_TRUE(store_.write_value("SOFTWARE\\Tarvion", "", {kRegBinary, "\x01\xff"}).ok());
  // Every ancestor of a written key gets its own section, parents before children, each after a
  // blank line; quotes and backslashes in strings gain a backslash, and the four bytes, lowest
  // first, become dword:0000002a.
  EXPECT_EQ(read_whole_file(path_),
            "Windows Registry Editor Version 5.00\n"
            "\n[HKEY_CURRENT_USER\\SOFTWARE]\n"
            "\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvion]\n"
            "@=hex:01,ff\n"
            "\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvion\\Quelmar]\n"
            "\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvion\\Quelmar\\Conexao]\n"
            "\"ConexaoSelecionada\"=\"Loja \\\"A\\\"\\\\B\"\n"
            "\"Contador\"=dword:0000002a\n");
  EXPECT_TRUE(damage_.empty());
}

TEST_F(RegistryStoreTest, ReadsBackWhatItWroteIgnoringCase) {
  const RegValue text{kRegSz, "linha 1\r\nlinha 2 é"};
  const RegValue binary{kRegBinary, std::string("\0\x7f\x80", 3)};
  // Type 11 has no named constant here; its bytes must still come back unchanged.
  const RegValue other{11, "12345678"};
  ASSERT_TRUE(store_.write_value("A\\B", "Texto", text).ok());
  ASSERT_TRUE(store_.write_value("A\\B", "Bytes", binary).ok());
  ASSERT_TRUE(store_.write_value("A\\B", "Outro", other).ok());
  // Key and name match the earlier ones without regard to case, so the value of Texto is replaced
  // rather than a second one added.
  ASSERT_TRUE(store_.write_value("a\\b", "TEXTO", {kRegSz, ""}).ok());  // replaces, stays empty

  // Leading and trailing backslashes in the key path are ignored.
  EXPECT_EQ(store_.read_value("\\a\\B\\", "texto"), (RegValue{kRegSz, ""}));
  EXPECT_EQ(store_.read_value("A\\B", "bytes"), binary);
  EXPECT_EQ(store_.read_value("A\\B", "Outro"), other);
  EXPECT_EQ(store_.read_value("A\\B", "Nada"), std::nullopt);
  EXPECT_EQ(store_.read_value("A\\C", "Texto"), std::nullopt);
  EXPECT_TRUE(store_.key_exists("a"));
  EXPECT_FALSE(store_.key_exists("A\\C"));

  ASSERT_TRUE(store_.write_value("A\\B", "Texto", text).ok());
  EXPECT_EQ(store_.read_value("A\\B", "Texto"), text);
}

// For each damaged content the store reads as empty, reports once with the path in the message,
// and on its first write moves the old file to path.damaged.
TEST_F(RegistryStoreTest, ADamagedFileReadsEmptyIsReportedOnceAndKeptAside) {
  const std::string damaged[] = {
      "\x7f\x45\x4c\x46\x02\x01\x01\x00 binary",
      "Windows Registry Editor Version 5.00\n\"orphan\"=\"no key\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"n\"=dword:123456789\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"n\"=\"bad \\q escape\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n\"n\"=\"unterminated\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\nplain text\n",
      // A CR or NUL inside a key's name: no key this store writes, never a key read from it.
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X\rY]\n\"n\"=\"v\"\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X\0Y]\n"s,
  };
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    damage_.clear();
    // Clears what the last pass left, so the later comparison sees only this pass's copy.
    std::filesystem::remove(path_.string() + ".damaged");
    write(content);
    // A fresh store for each content, built after the file is written, so no earlier read carries
    // over.
    RegistryStore store(path_, [this](const std::string& text) { damage_.push_back(text); });
    EXPECT_FALSE(store.key_exists("X"));
    EXPECT_EQ(store.read_value("X", "n"), std::nullopt);
    ASSERT_EQ(damage_.size(), 1u);
    EXPECT_NE(damage_[0].find(path_.string()), std::string::npos);

    ASSERT_TRUE(store.write_value("X", "n", {kRegSz, "novo"}).ok());
    EXPECT_EQ(read_whole_file(path_.string() + ".damaged"), content);
    EXPECT_EQ(store.read_value("X", "n"), (RegValue{kRegSz, "novo"}));
    EXPECT_EQ(damage_.size(), 1u);
  }
}

TEST_F(RegistryStoreTest, AFileThatCannotBeReadIsNeitherReplacedNorMovedAside) {
  // Reading a process's memory from offset 0 fails with an I/O error, for root too.
  std::filesystem::create_directories(path_.parent_path());
  // The store then meets a read error, not bad content: it reports it once, refuses the write, and
  // leaves the link in place with no copy set aside.
  std::filesystem::create_symlink("/proc/self/mem", path_);
  EXPECT_EQ(store_.read_value("X", "n"), std::nullopt);
  EXPECT_FALSE(store_.write_value("X", "n", {kRegSz, "v"}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".damaged"));
  EXPECT_EQ(damage_.size(), 1u);
}

TEST_F(RegistryStoreTest, AcceptsWhatRegeditWrites) {
  // A byte-order mark, CRLF line ends, a comment line starting with ';' and a hex value continued
  // with a trailing backslash onto an indented line.
  write(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; exported by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvion\\Quelmar\\Conexao]\r\n"
      "\"Lista\"=hex(7):41,00,00,00,\\\r\n"
      "  00,00\r\n"
      "\"ConexaoSelecionada\"=\"Matriz\"\r\n");
  // The continued hex(7) lines join into six bytes, 41 then five zeros, kept with type 7; Software
  // and SOFTWARE name one key.
  EXPECT_EQ(store_.read_value("SOFTWARE\\TARVION\\Quelmar\\Conexao", "Lista"),
            (RegValue{7, std::string("A\0\0\0\0\0", 6)}));
  EXPECT_EQ(store_.read_value("SOFTWARE\\Tarvion\\Quelmar\\Conexao", "conexaoselecionada"),
            (RegValue{kRegSz, "Matriz"}));
  // The file has no section for this parent, yet it exists as an ancestor of the section it has.
  EXPECT_TRUE(store_.key_exists("Software\\Tarvion"));
  EXPECT_TRUE(damage_.empty());
}

TEST_F(RegistryStoreTest, AStoreThatCannotBeWrittenFailsAndReadsEmpty) {
  std::ofstream(folder_.path() / "file") << "x";
  // The parent of this path is a regular file, so its folder can never be created.
  RegistryStore store(folder_.path() / "file" / "registry.reg");
  EXPECT_FALSE(store.create_key("A").ok());
  EXPECT_FALSE(store.write_value("A", "n", {kRegSz, "v"}).ok());
  EXPECT_FALSE(store.key_exists("A"));
  EXPECT_FALSE(store_.create_key("A\nB").ok());  // a line break would corrupt the file
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(RegistryStoreTest, TheFileIsReadableByItsOwnerAlone) {
  // It holds the ERP login and its merely scrambled password, which the registry keeps from
  // other users of the computer.
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  ASSERT_TRUE(store_.write_value("A", "n", {kRegSz, "v"}).ok());
  EXPECT_EQ(std::filesystem::status(path_).permissions(), owner_only);

  std::filesystem::permissions(path_, std::filesystem::perms::all);  // left open by hand
  ASSERT_TRUE(store_.write_value("A", "n", {kRegSz, "w"}).ok());
  // Each write sets the mode again, not only the one that creates the file.
  EXPECT_EQ(std::filesystem::status(path_).permissions(), owner_only);
}

// An absolute XDG_CONFIG_HOME is used; a relative, empty or unset one falls back to HOME/.config.
TEST(RegistryStorePath, FollowsTheXdgRules) {
  testing::ScopedEnv home("HOME", "/home/operador");
  {
    testing::ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(RegistryStore::default_path(), "/srv/config/Tarvion/Quelmar/registry.reg");
  }
  for (const char* ignored : {"relative/config", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(ignored ? ignored : "(unset)");
    testing::ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(RegistryStore::default_path(), "/home/operador/.config/Tarvion/Quelmar/registry.reg");
  }
}

}  // namespace
}  // namespace lumetra
