// Tests of the configuration facade's creation: the settings file found or missing, and the
// message shown when it is missing.
#include "config/custom_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/recording_reporter.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

class InitConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { Config.reset(); }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
};

TEST_F(InitConfigTest, AMissingFileShowsTheMessageOnceAndLeavesConfigUnset) {
  EXPECT_FALSE(Init_Config(folder_.path().string(), true, reporter_));
  EXPECT_EQ(Config, nullptr);
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kError);
  EXPECT_EQ(reporter_.dialogs[0].text, "O Arquivo de configuração do sistema não foi encontrado");

  EXPECT_FALSE(Init_Config(folder_.path().string(), false, reporter_));  // no message asked for
  EXPECT_EQ(reporter_.dialogs.size(), 1u);

  std::ofstream(folder_.path() / "Quelmar.ini") << "[Sistema]\n[Loja]\nServidor=h\n";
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
  EXPECT_TRUE(Init_Config(elsewhere.path().string(), true, reporter_));
  EXPECT_EQ(Config.get(), first);
  EXPECT_TRUE(reporter_.dialogs.empty());
}

TEST_F(InitConfigTest, AFacadeOnAMissingFileStaysInactive) {
  TCustomConfig facade(folder_.path().string(), false, reporter_);
  EXPECT_FALSE(facade.IsActive());
  EXPECT_TRUE(reporter_.dialogs.empty());
}

}  // namespace
}  // namespace lumetra
