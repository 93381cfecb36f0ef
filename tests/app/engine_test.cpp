// Tests of the engine's start-up switches and the guards of the update run.
#include "app/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "app/recording_front_end.h"
#include "common/log.h"
#include "config/custom_config.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

// Each test gets a fresh temporary installation folder and a front end that records lines, dialogs
// and control state. The engine's program path is that folder's "lumetra". dist_ points the
// distribution site at port 1 of the loopback, so the connection at start-up is refused at once.
class EngineTest : public ::testing::Test {
 protected:
  // UpdateLogEnabled is global: resetting it keeps a -log switch in one test from logging in the
  // next.
  void TearDown() override {
    close_update_log();
    UpdateLogEnabled = false;
  }
  // The log is closed before its file is read, which also ends logging for the rest of the test.
  std::string update_log() {
    close_update_log();
    return testing::read_update_log(folder_.path());
  }

  // The lines of start-up up to its blank line, which ends the switches' lines.
  std::vector<std::string> switch_lines() const {
    // Takes lines up to and including the first line that is exactly " ", or all lines when there
    // is none.
    const auto blank = std::find(reporter_.lines.begin(), reporter_.lines.end(), " ");
    return std::vector<std::string>(reporter_.lines.begin(),
                                    blank == reporter_.lines.end() ? blank : blank + 1);
  }

  // No settings file, and a distribution site that refuses at once.
  testing::ScopedEnv dist_{"LUMETRA_DIST_URL", "https://127.0.0.1:1/"};
  // folder_ and reporter_ are declared before engine_ because engine_'s initializer uses both, and
  // members are built in declaration order.
  testing::TempFolder folder_;
  testing::RecordingFrontEnd reporter_;
  Engine engine_{reporter_, folder_.path() / "lumetra"};
};

// The first word is the program itself. "/LOG" and "-Ib" show that switches take '/' or '-' in any
// letter case, "-ibx" and "ib" print nothing, and "/p" and "-p" each print their line again.
TEST_F(EngineTest, SwitchesSetTheirFlagsAndPrintTheirLinesInCommandLineOrder) {
  engine_.FormCreate({"/opt/q/lumetra", "/LOG", "-Ib", "-ibx", "ib", "/p", "-iu", "-DB", "-p"});
  EXPECT_EQ(switch_lines(),
            (std::vector<std::string>{"* Salvando LOG *", "* Ignorando Backup *",
                                      "* Apenas personalização *", "* Ignorar usuário conectado *",
                                      "* Ignorando bloqueio atualização DB *",
                                      "* Apenas personalização *", " "}));
  EXPECT_TRUE(UpdateLogEnabled);
  EXPECT_TRUE(engine_.FIgnorarBackup && engine_.FPersonalizacao && engine_.FIgnorarUsuario &&
              engine_.FIgnoraServerRemoto);
  // The system path is the engine's folder with a trailing separator (path / ""), not the folder
  // of the first word.
  EXPECT_EQ(engine_.FPathSistema, folder_.path() / "");
}

TEST_F(EngineTest, StartUpShowsTheWaitWindowUntilItsEnd) {
  engine_.FormCreate({"lumetra"});
  EXPECT_EQ(
      reporter_.wait_texts,
      std::vector<std::string>{"Tarvion Lumetra \r\nAguarde, conectando ao servidor central..."});
  // The wait window shows its one text and is hidden again by the end of start-up.
  EXPECT_FALSE(reporter_.wait_shown);
  // Without a configuration: no profiles, the version label as designed, nothing ticked but
  // the program box, and the database box usable.
  EXPECT_EQ(reporter_.state.cxlVersao, "1.0.0.1");
  EXPECT_TRUE(reporter_.state.profiles.empty());
  // Only the second box, the program box, is ticked when nothing is installed.
  EXPECT_EQ(reporter_.state.checked,
            (std::array<bool, kBoxCount>{false, true, false, false, false}));
  EXPECT_TRUE(reporter_.state.is_enabled(Control::cxcbAtualizaBancoDados));
}

TEST_F(EngineTest, StartUpTicksTheBoxesOfWhatIsInstalled) {
  std::ofstream(folder_.path() / "Vendrix.exe") << "x";
  std::filesystem::create_directory(folder_.path() / "nfse");
  engine_.FormCreate({"lumetra"});
  // Vendrix.exe ticks the third box and the nfse folder ticks the fifth.
  EXPECT_EQ(reporter_.state.checked, (std::array<bool, kBoxCount>{false, true, true, false, true}));
}

TEST_F(EngineTest, LinesBeforeTheLogSwitchStayOffTheLog) {
  engine_.FormCreate({"lumetra", "-ib", "-log"});
  const std::string log = update_log();
  // -ib comes before -log, so its line is printed but never written to the log.
  EXPECT_EQ(log.find("Ignorando Backup"), std::string::npos);
  // Logged lines carry a ": " before their text and end in CRLF.
  EXPECT_NE(log.find(": * Salvando LOG *\r\n"), std::string::npos);
}

TEST_F(EngineTest, UnknownArgumentsSetNothing) {
  // "--log" (two dashes), bytes that are not UTF-8 and an empty word all match no switch.
  engine_.FormCreate({"lumetra", "-ibx", "ib", "--log", "\xFF\xFE", ""});
  EXPECT_EQ(switch_lines(), std::vector<std::string>{" "});
  EXPECT_FALSE(UpdateLogEnabled || engine_.FIgnorarBackup || engine_.FPersonalizacao);
}

TEST_F(EngineTest, ARunWithoutAProfileWarnsAndIsRefused) {
  engine_.FormCreate({"lumetra"});
  // The step counter is set to 5 first, so the test shows that a refused run resets it to 0.
  engine_.progress().FProgressEtapaAtual = 5;
  EXPECT_EQ(engine_.cxbAtualizarClick(), RunOutcome::kRefused);
  EXPECT_EQ(reporter_.lines.back(), "Iniciando atualização...");
  // Two dialogs: first the missing settings file, then the warning to pick a connection.
  ASSERT_EQ(reporter_.dialogs.size(), 2u);
  EXPECT_EQ(reporter_.dialogs[0].text, "O Arquivo de configuração do sistema não foi encontrado");
  EXPECT_EQ(reporter_.dialogs[1].kind, DialogKind::kWarning);
  EXPECT_EQ(reporter_.dialogs[1].text, "Selecione uma conexão");
  EXPECT_EQ(engine_.progress().FProgressEtapaAtual, 0);
  EXPECT_EQ(reporter_.partial_bar.back(), 0);
  EXPECT_EQ(reporter_.global_bar.back(), 0);
}

// Quelmar.ini with one profile on the installation's own server and others on the maker's
// hosted servers, written in several ways.
class ProfileBoxTest : public EngineTest {
 protected:
  // Five profiles: Nuvem and Ip are the hosted servers, whatever the host name's letter case.
  // Porta, with its port, and Sufixo, whose host only resembles a hosted name, are not.
  void SetUp() override {
    std::ofstream(folder_.path() / "Quelmar.ini")
        << "[Sistema]\n[Loja]\nServidor=192.168.0.10\n[Nuvem]\nServidor=DB2.Tarvion.Example\n"
           "[Porta]\nServidor=db1.tarvion.example:3306\n[Ip]\nServidor=203.0.113.12\n"
           "[Sufixo]\nServidor=xdb3.tarvion.example\n";
    ASSERT_TRUE(Init_Config(folder_.path().string() + "/", false, reporter_));
  }
  // The global Config is freed before the base teardown, so the next test starts without settings.
  void TearDown() override {
    Config.reset();
    EngineTest::TearDown();
  }
  bool database_box_enabled() const {
    return reporter_.state.is_enabled(Control::cxcbAtualizaBancoDados);
  }

  testing::ScopedConfigHome home_;
};

TEST_F(ProfileBoxTest, DatabaseBoxIsDisabledForTheHostedServersOnly) {
  const struct {
    const char* profile;
    bool hosted;
  } cases[] = {{"Loja", false}, {"Nuvem", true},   {"Porta", false},
               {"Ip", true},    {"Sufixo", false}, {"Loja", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    engine_.set_profile_text(c.profile);
    EXPECT_EQ(engine_.FConexao, c.profile);
    EXPECT_EQ(engine_.IsRemoteServerCentral(), c.hosted);
    EXPECT_EQ(database_box_enabled(), !c.hosted);
  }
  // The -db flag keeps the database box usable even for a hosted profile.
  engine_.FIgnoraServerRemoto = true;  // -db
  engine_.set_profile_text("Nuvem");
  EXPECT_TRUE(database_box_enabled());
}

TEST_F(ProfileBoxTest, LeavingTheBoxRemembersOnlyAKnownProfile) {
  engine_.set_profile_text("nuvem");  // profile names ignore letter case
  engine_.cxcbBancoDadosExit();
  // The name is stored as it was typed, in lower case.
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "nuvem");

  engine_.set_profile_text("Matriz");
  EXPECT_EQ(engine_.FConexao, "");
  // Nuvem had disabled the box, and an unknown name changes nothing.
  EXPECT_FALSE(database_box_enabled()) << "an unknown name leaves the box as it was";
  engine_.cxcbBancoDadosExit();
  // Leaving the box with an unknown name clears its text but keeps the stored selection.
  EXPECT_EQ(reporter_.state.profile_text, "");
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "nuvem");
}

TEST_F(ProfileBoxTest, LoadConnectionListSelectsTheRememberedProfile) {
  Config->Usuario().SetConexaoSelecionada("IP");
  engine_.LoadConnectionList();
  EXPECT_EQ(reporter_.state.profiles,
            (std::vector<std::string>{"Loja", "Nuvem", "Porta", "Ip", "Sufixo"}));
  // The stored "IP" matches "Ip" without regard to letter case, at index 3 in the file's order.
  EXPECT_EQ(reporter_.state.profile_index, 3);
  EXPECT_EQ(engine_.FConexao, "Ip");
  EXPECT_FALSE(database_box_enabled());

  Config->Usuario().SetConexaoSelecionada("Filial");
  engine_.LoadConnectionList();
  // A remembered name that matches no profile selects nothing: index -1.
  EXPECT_EQ(reporter_.state.profile_index, -1);
}

}  // namespace
}  // namespace lumetra
