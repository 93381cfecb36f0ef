// Tests of the engine's start-up switches and the guards of the update run.
#include "app/engine.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close_update_log();
    UpdateLogEnabled = false;
  }
  std::string update_log() {
    close_update_log();
    const auto logs = folder_.path() / "logs";
    if (!std::filesystem::exists(logs)) return "";
    return testing::read_whole_file(std::filesystem::directory_iterator(logs)->path());
  }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  Engine engine_{reporter_, folder_.path() / "lumetra"};
};

TEST_F(EngineTest, SwitchesSetTheirFlagsAndPrintTheirLinesInCommandLineOrder) {
  engine_.FormCreate({"/opt/q/lumetra", "/LOG", "-Ib", "-ibx", "ib", "/p", "-iu", "-DB", "-p"});
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{"* Salvando LOG *", "* Ignorando Backup *",
                                      "* Apenas personalização *", "* Ignorar usuário conectado *",
                                      "* Ignorando bloqueio atualização DB *",
                                      "* Apenas personalização *", " "}));
  EXPECT_TRUE(UpdateLogEnabled);
  EXPECT_TRUE(engine_.FIgnorarBackup && engine_.FPersonalizacao && engine_.FIgnorarUsuario &&
              engine_.FIgnoraServerRemoto);
  EXPECT_EQ(engine_.FPathSistema, folder_.path() / "");
}

TEST_F(EngineTest, LinesBeforeTheLogSwitchStayOffTheLog) {
  engine_.FormCreate({"lumetra", "-ib", "-log"});
  const std::string log = update_log();
  EXPECT_EQ(log.find("Ignorando Backup"), std::string::npos);
  EXPECT_NE(log.find(": * Salvando LOG *\r\n"), std::string::npos);
}

TEST_F(EngineTest, UnknownArgumentsSetNothing) {
  engine_.FormCreate({"lumetra", "-ibx", "ib", "--log", "\xFF\xFE", ""});
  EXPECT_EQ(reporter_.lines, std::vector<std::string>{" "});
  EXPECT_FALSE(UpdateLogEnabled || engine_.FIgnorarBackup || engine_.FPersonalizacao);
}

TEST_F(EngineTest, ARunWithoutAProfileWarnsAndIsRefused) {
  engine_.FormCreate({"lumetra"});
  engine_.progress().FProgressEtapaAtual = 5;
  EXPECT_EQ(engine_.cxbAtualizarClick(), RunOutcome::kRefused);
  EXPECT_EQ(reporter_.lines.back(), "Iniciando atualização...");
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kWarning);
  EXPECT_EQ(reporter_.dialogs[0].text, "Selecione uma conexão");
  EXPECT_EQ(engine_.progress().FProgressEtapaAtual, 0);
  EXPECT_EQ(reporter_.partial_bar.back(), 0);
  EXPECT_EQ(reporter_.global_bar.back(), 0);
}

}  // namespace
}  // namespace lumetra
