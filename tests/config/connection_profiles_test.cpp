// Tests of the connection profile keys: where each property is stored, the fixed values, and
// how profiles that do not exist read.
#include "config/connection_profiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "config/system_settings.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::read_whole_file;

// Each test gets a fresh folder and a TConexao bound to Quelmar.ini inside it. path_ sits between
// folder_ and conexao_ because members are built in declaration order, and each one uses the
// member before it.
class ConnectionProfilesTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  std::filesystem::path path_ = folder_.path() / "Quelmar.ini";
  TConexao conexao_{path_};
};

TEST_F(ConnectionProfilesTest, AProfileWithoutSectionReadsDefaultsAndFixedValues) {
  // The file has only the Sistema section, so "Nenhum" names a profile with no section at all.
  std::ofstream(path_) << "[Sistema]\nServer=x\n";
  EXPECT_EQ(conexao_.GetServidor("Nenhum"), "");
  EXPECT_EQ(conexao_.GetPorta("Nenhum"), 0);
  EXPECT_FALSE(conexao_.GetControle("Nenhum"));
  // User, password and protocol are fixed values. Every variant (main, Controle, Registro, Versao)
  // returns the same one for any name passed, even an empty one or a profile that does not exist.
  for (const auto& usuario : {conexao_.GetUsuario("Nenhum"), conexao_.GetControleUsuario(""),
                              conexao_.GetRegistroUsuario("x"), conexao_.GetVersaoUsuario("y")})
    EXPECT_EQ(usuario, "root");
  for (const auto& senha : {conexao_.GetSenha("Nenhum"), conexao_.GetControleSenha(""),
                            conexao_.GetRegistroSenha("x"), conexao_.GetVersaoSenha("y")})
    EXPECT_EQ(senha, "Qm!7rT2#vX9pL4");
  for (const auto& protocolo :
       {conexao_.GetProtocolo("Nenhum"), conexao_.GetControleProtocolo(""),
        conexao_.GetRegistroProtocolo("x"), conexao_.GetVersaoProtocolo("y")})
    EXPECT_EQ(protocolo, "MariaDB-10");
  // The getters only read: none of them adds a section or a key to the file.
  EXPECT_EQ(read_whole_file(path_), "[Sistema]\nServer=x\n");  // reading created nothing
}

// Each setter is paired with the line it must append. The database-name setters write an Alias
// key, and boolean flags are stored as 1 or 0.
TEST_F(ConnectionProfilesTest, EachPropertyHasItsKey) {
  using Set = std::function<void(TConexao&)>;
  const struct {
    Set set;
    const char* line;
  } cases[] = {
      {[](TConexao& c) { c.SetServidor("Loja", "10.0.0.5"); }, "Servidor=10.0.0.5"},
      {[](TConexao& c) { c.SetBancoDados("Loja", "shop"); }, "Alias=shop"},
      {[](TConexao& c) { c.SetPorta("Loja", 3307); }, "Porta=3307"},
      {[](TConexao& c) { c.SetLog("Loja", true); }, "Log=1"},
      {[](TConexao& c) { c.SetControle("Loja", true); }, "Controle=1"},
      {[](TConexao& c) { c.SetControleNome("Loja", "ctl"); }, "ControleNome=ctl"},
      {[](TConexao& c) { c.SetControleServidor("Loja", "h2"); }, "ControleServidor=h2"},
      {[](TConexao& c) { c.SetControleBancoDados("Loja", "controle"); }, "ControleAlias=controle"},
      {[](TConexao& c) { c.SetControlePorta("Loja", 3308); }, "ControlePorta=3308"},
      {[](TConexao& c) { c.SetRegistro("Loja", false); }, "Registro=0"},
      {[](TConexao& c) { c.SetRegistroServidor("Loja", "h3"); }, "RegistroServidor=h3"},
      {[](TConexao& c) { c.SetRegistroBancoDados("Loja", "reg"); }, "RegistroAlias=reg"},
      {[](TConexao& c) { c.SetRegistroPorta("Loja", 1); }, "RegistroPorta=1"},
      {[](TConexao& c) { c.SetVersao("Loja", true); }, "Versao=1"},
      {[](TConexao& c) { c.SetVersaoServidor("Loja", "h4"); }, "VersaoServidor=h4"},
      {[](TConexao& c) { c.SetVersaoBancoDados("Loja", "ver"); }, "VersaoAlias=ver"},
      {[](TConexao& c) { c.SetVersaoPorta("Loja", 2); }, "VersaoPorta=2"},
  };
  // A new section and each line added to it end in CRLF. The expected text grows by one line per
  // case, so each step also checks that earlier lines stay and that lines follow the order of the
  // calls.
  std::string expected = "[Loja]\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.set(conexao_);
    expected += std::string(c.line) + "\r\n";
    // Comparing the file after every setter shows that each one writes to the file at once.
    EXPECT_EQ(read_whole_file(path_), expected);
  }
  // The same keys read back through the getters, ports as numbers and Log as a flag.
  EXPECT_EQ(conexao_.GetServidor("Loja"), "10.0.0.5");
  EXPECT_EQ(conexao_.GetBancoDados("Loja"), "shop");
  EXPECT_EQ(conexao_.GetPorta("Loja"), 3307);
  EXPECT_TRUE(conexao_.GetLog("Loja"));
  EXPECT_EQ(conexao_.GetControleBancoDados("Loja"), "controle");
  EXPECT_EQ(conexao_.GetControlePorta("Loja"), 3308);
  EXPECT_EQ(conexao_.GetRegistroBancoDados("Loja"), "reg");
  EXPECT_EQ(conexao_.GetVersaoPorta("Loja"), 2);
}

// The library locations come from keys ending in LibraryLocation, with the same Controle, Registro
// and Versao prefixes as the other keys.
TEST_F(ConnectionProfilesTest, LibraryLocationsAreReadFromTheFile) {
  std::ofstream(path_) << "[Loja]\nLibraryLocation=/a\nControleLibraryLocation=/b\n"
                          "RegistroLibraryLocation=/c\nVersaoLibraryLocation=/d\n";
  EXPECT_EQ(conexao_.GetLibraryLocation("Loja"), "/a");
  EXPECT_EQ(conexao_.GetControleLibraryLocation("Loja"), "/b");
  EXPECT_EQ(conexao_.GetRegistroLibraryLocation("Loja"), "/c");
  EXPECT_EQ(conexao_.GetVersaoLibraryLocation("Loja"), "/d");
}

TEST_F(ConnectionProfilesTest, SettingPortaForANewProfileCreatesIt) {
  std::ofstream(path_) << "[Sistema]\r\nServer=x\r\n";
  // SetPorta on an unknown profile appends its section at the end of the file. The profile then
  // shows in TSystem's list.
  conexao_.SetPorta("Nova", 3306);
  EXPECT_EQ(TSystem(path_).ConnectionNameList(), std::vector<std::string>{"Nova"});
  // The existing CRLF lines are kept exactly as they were.
  EXPECT_EQ(read_whole_file(path_), "[Sistema]\r\nServer=x\r\n[Nova]\r\nPorta=3306\r\n");
}

// Section names match in any case. A port that is not a number, or is empty, reads as 0.
TEST_F(ConnectionProfilesTest, ProfileNamesIgnoreCaseAndBadNumbersReadAsZero) {
  std::ofstream(path_) << "[Loja]\nPorta=3306\n[Outra]\nPorta=trinta\nControlePorta=\n";
  EXPECT_EQ(conexao_.GetPorta("loja"), 3306);
  EXPECT_EQ(conexao_.GetPorta("LOJA"), 3306);
  EXPECT_EQ(conexao_.GetPorta("Outra"), 0);
  EXPECT_EQ(conexao_.GetControlePorta("Outra"), 0);
}

TEST_F(ConnectionProfilesTest, AProfileNamedSistemaWritesIntoTheSystemSection) {
  std::ofstream(path_) << "[Sistema]\nServer=x\n";
  // Profile names are matched against section names ignoring case, so "SISTEMA" writes into the
  // Sistema section. The new line follows the file's LF endings, and Sistema still never counts as
  // a profile.
  conexao_.SetServidor("SISTEMA", "h");
  EXPECT_EQ(read_whole_file(path_), "[Sistema]\nServer=x\nServidor=h\n");
  EXPECT_TRUE(TSystem(path_).ConnectionNameList().empty());
}

}  // namespace
}  // namespace lumetra
