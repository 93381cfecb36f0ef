// Tests of the configuration facade's creation: the settings file found or missing, and the
// message shown when it is missing.
#include "config/custom_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

// Config is a global shared by every test, so TearDown resets it. Otherwise a later test would
// find it already set, and Init_Config would only answer.
class InitConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { Config.reset(); }
  // Writes the smallest usable settings file: the Sistema section and one profile.
  void write_ini() { std::ofstream(folder_.path() / "Quelmar.ini") << "[Sistema]\n[Loja]\n"; }

  testing::ScopedConfigHome home_;
  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
};

TEST_F(InitConfigTest, AMissingFileShowsTheMessageOnceAndLeavesConfigUnset) {
  // With the file missing, Init_Config returns false and leaves Config null. Because the message
  // flag is true, it shows exactly one error dialog through the reporter.
  EXPECT_FALSE(Init_Config(folder_.path().string(), true, reporter_));
  EXPECT_EQ(Config, nullptr);
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kError);
  EXPECT_EQ(reporter_.dialogs[0].text, "O Arquivo de configuração do sistema não foi encontrado");

  // With the flag false, a failed call adds no dialog.
  EXPECT_FALSE(Init_Config(folder_.path().string(), false, reporter_));  // no message asked for
  EXPECT_EQ(reporter_.dialogs.size(), 1u);

  std::ofstream(folder_.path() / "Quelmar.ini") << "[Sistema]\n[Loja]\nServidor=h\n";
  // A failed call leaves nothing set behind, so once the file exists a later call builds Config
  // from it.
  EXPECT_TRUE(Init_Config(folder_.path().string(), true, reporter_));  // a later call tries again
  ASSERT_NE(Config, nullptr);
  EXPECT_TRUE(Config->IsActive());
  EXPECT_EQ(Config->Sistema().ConnectionNameList(), std::vector<std::string>{"Loja"});
  EXPECT_EQ(Config->Conexao().GetServidor("Loja"), "h");
  EXPECT_EQ(reporter_.dialogs.size(), 1u);
}

TEST_F(InitConfigTest, ASecondCallOnlyAnswers) {
  std::ofstream(folder_.path() / "Quelmar.ini") << "[Sistema]\n";
  ASSERT_TRUE(Init_Config(folder_.path().string(), true, reporter_));
  TCustomConfig* first = Config.get();
  testing::TempFolder elsewhere;
  // Once Config exists, a call with another folder still returns true and keeps the same object,
  // without showing anything.
  EXPECT_TRUE(Init_Config(elsewhere.path().string(), true, reporter_));
  EXPECT_EQ(Config.get(), first);
  EXPECT_TRUE(reporter_.dialogs.empty());
}

TEST_F(InitConfigTest, AFacadeOnAMissingFileStaysInactive) {
  // A facade can be built directly on a missing file; it stays inactive and, with the flag false,
  // reports nothing.
  TCustomConfig facade(folder_.path().string(), false, reporter_);
  EXPECT_FALSE(facade.IsActive());
  EXPECT_TRUE(reporter_.dialogs.empty());
}

TEST_F(InitConfigTest, TheFirstStartCreatesTheThreeBaseKeys) {
  write_ini();
  ASSERT_TRUE(Init_Config(folder_.path().string(), true, reporter_));
  // The store is opened on the same file that home_ points at. The first start created the root
  // key, the key of user 1 and its Pesquisa key.
  RegistryStore store(home_.store_file());
  for (const char* key : {"SOFTWARE\\Tarvion\\Quelmar", "SOFTWARE\\Tarvion\\Quelmar\\Usuario0001",
                          "SOFTWARE\\Tarvion\\Quelmar\\Usuario0001\\Pesquisa"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(store.key_exists(key));
  }
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "");
  EXPECT_TRUE(reporter_.dialogs.empty());
}

TEST_F(InitConfigTest, CompanyObjectsFollowTheUsersCode) {
  write_ini();
  {
    RegistryStore store(home_.store_file());
    // UsuarioCodigo under the Conexao key chooses the user whose keys the company and search
    // objects use. Code 25 becomes "Usuario0025", padded to four digits.
    ASSERT_TRUE(
        store.write_value("SOFTWARE\\Tarvion\\Quelmar\\Conexao", "UsuarioCodigo", {kRegSz, "25"})
            .ok());
  }
  ASSERT_TRUE(Init_Config(folder_.path().string(), true, reporter_));
  const auto column_under = [&](const std::string& usuario) {
    return RegistryStore(home_.store_file())
        .read_value("SOFTWARE\\Tarvion\\Quelmar\\" + usuario + "\\Pesquisa\\Grid", "Column");
  };
  EXPECT_EQ(Config->Empresa().Usuario(), "Usuario0025");
  Config->Pesquisa().SetColumn("Grid", "a");
  EXPECT_EQ(column_under("Usuario0025"), (RegValue{kRegSz, "a"}));

  // ReiniciaEmpresa(7) moves both objects to "Usuario0007". Values written under the previous user
  // stay where they were.
  Config->ReiniciaEmpresa(7);
  EXPECT_EQ(Config->Empresa().Usuario(), "Usuario0007");
  Config->Pesquisa().SetColumn("Grid", "b");
  EXPECT_EQ(column_under("Usuario0007"), (RegValue{kRegSz, "b"}));
  EXPECT_EQ(column_under("Usuario0025"), (RegValue{kRegSz, "a"}));
}

TEST_F(InitConfigTest, ADamagedStoreIsReportedOnceAndReadsAsDefaults) {
  write_ini();
  std::filesystem::create_directories(home_.store_file().parent_path());
  // The header line is valid but the rest is garbage. The store is read as if empty, so the user
  // code falls back to 1 and no connection is selected.
  std::ofstream(home_.store_file()) << "Windows Registry Editor Version 5.00\n\x01\x02 garbage\n";
  ASSERT_TRUE(Init_Config(folder_.path().string(), true, reporter_));
  EXPECT_EQ(Config->Usuario().GetUsuarioCodigo(), 1);
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "");
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kWarning);
  // Only the start of the warning is fixed; the rest of the text is not compared.
  EXPECT_EQ(reporter_.dialogs[0].text.rfind(
                "As configurações do usuário estão danificadas e foram ignoradas: ", 0),
            0u);
  // Creating the base keys already started a new store and kept the damaged one aside.
  Config->Usuario().SetConexaoSelecionada("Loja");
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "Loja");
  // After the write, the damaged file sits beside the new store with the .damaged suffix, and no
  // second warning appears.
  EXPECT_TRUE(std::filesystem::exists(home_.store_file().string() + ".damaged"));
  EXPECT_EQ(reporter_.dialogs.size(), 1u);
}

}  // namespace
}  // namespace lumetra
