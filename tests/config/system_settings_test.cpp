// Tests of section "Sistema": the profile list and the keys with behaviour beyond a plain read
// and write, plus the types and defaults of the plain ones.
#include "config/system_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/program_file.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::read_whole_file;

class SystemSettingsTest : public ::testing::Test {
 protected:
  // Writes in binary mode, so each case's CRLF or LF endings reach the file unchanged and
  // content() can compare the whole file afterwards.
  void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string content() const { return read_whole_file(path_); }

  testing::TempFolder folder_;
  std::filesystem::path path_ = folder_.path() / "Quelmar.ini";
  TSystem sistema_{path_};
};

// The profile list is every section except Sistema, matched in any case and kept in file order. An
// empty file has no profiles.
TEST_F(SystemSettingsTest, ConnectionNameListLeavesOutSistemaInAnyCase) {
  const struct {
    const char* content;
    std::vector<std::string> expected;
  } cases[] = {
      {"[Sistema]\nServer=x\n", {}},
      {"[SISTEMA]\n[Loja]\n[sistema]\n[Filial]\n", {"Loja", "Filial"}},
      {"[Loja]\nPorta=1\n[sIsTeMa]\n[Matriz]\n", {"Loja", "Matriz"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write(c.content);
    EXPECT_EQ(sistema_.ConnectionNameList(), c.expected);
  }
}

// FindConnection needs the whole name, in any case. Sistema is not a profile, and an empty name
// matches nothing.
TEST_F(SystemSettingsTest, FindConnectionIgnoresCase) {
  write("[Sistema]\n[Loja Centro]\nPorta=1\n");
  EXPECT_TRUE(sistema_.FindConnection("loja centro"));
  EXPECT_TRUE(sistema_.FindConnection("LOJA CENTRO"));
  EXPECT_FALSE(sistema_.FindConnection("Loja"));
  EXPECT_FALSE(sistema_.FindConnection("Sistema"));
  write("[Sistema]\n");
  EXPECT_FALSE(sistema_.FindConnection(""));
}

TEST_F(SystemSettingsTest, RemoveConnectionErasesOnlyThatProfile) {
  write("[Sistema]\r\nServer=x\r\n[Loja]\r\nPorta=1\r\nAlias=a\r\n[Filial]\r\nPorta=2\r\n");
  // The name is matched ignoring case. The section header goes together with all its keys, and the
  // other sections keep their CRLF endings.
  sistema_.RemoveConnection("LOJA");
  EXPECT_EQ(content(), "[Sistema]\r\nServer=x\r\n[Filial]\r\nPorta=2\r\n");
  EXPECT_FALSE(sistema_.FindConnection("Loja"));
}

// A missing Server key reads as the default and nothing is written. An empty key also reads as the
// default, and the default is written into that line in place.
TEST_F(SystemSettingsTest, ServerRegistroWritesTheDefaultOnlyForAnEmptyKey) {
  const std::string kDefault = "https://atualizacao.tarvion.example/api/V1/";
  write("[Sistema]\nLog=0\n");
  EXPECT_EQ(sistema_.GetServerRegistro(), kDefault);
  EXPECT_EQ(content(), "[Sistema]\nLog=0\n");  // a missing key stays missing

  write("[Sistema]\nServer=\nLog=0\n");
  EXPECT_EQ(sistema_.GetServerRegistro(), kDefault);
  EXPECT_EQ(content(), "[Sistema]\nServer=" + kDefault + "\nLog=0\n");

  write("[Sistema]\nServer=https://outro.example/api/V1/\n");
  EXPECT_EQ(sistema_.GetServerRegistro(), "https://outro.example/api/V1/");
  // The setter leaves the file as it is, and the next get still returns the value from the file.
  sistema_.SetServerRegistro("https://memory.example/");  // changes only the remembered value
  EXPECT_EQ(content(), "[Sistema]\nServer=https://outro.example/api/V1/\n");
  EXPECT_EQ(sistema_.GetServerRegistro(), "https://outro.example/api/V1/");
}

TEST_F(SystemSettingsTest, ServerHTTPReplacesARetiredAddress) {
  // Only an exact match of either old address is replaced, and the replacement is written back. A
  // longer address that merely starts with one is kept, and a missing key reads as the new default
  // without being written.
  for (const char* retired : {"http://www.tarvion.com.br", "http://tarvion.com.br"}) {
    SCOPED_TRACE(retired);
    write(std::string("[Sistema]\nServer_HTTP=") + retired + "\n");
    EXPECT_EQ(sistema_.GetServer_HTTP(), "https://www.tarvion.example");
    EXPECT_EQ(content(), "[Sistema]\nServer_HTTP=https://www.tarvion.example\n");
  }
  write("[Sistema]\nServer_HTTP=http://www.tarvion.com.br/loja\n");
  EXPECT_EQ(sistema_.GetServer_HTTP(), "http://www.tarvion.com.br/loja");
  write("[Sistema]\n");
  EXPECT_EQ(sistema_.GetServer_HTTP(), "https://www.tarvion.example");
  EXPECT_EQ(content(), "[Sistema]\n");
}

TEST_F(SystemSettingsTest, PathBackupDefaultsToTheBackupFolderBesideTheProgram) {
  write("[Sistema]\n");
  // With no key, the path is the backup folder beside the executable, ending in a slash.
  EXPECT_EQ(sistema_.GetPathBackup(), executable_path().parent_path().string() + "/backup/");
  sistema_.SetPathBackup("/srv/backup/");
  EXPECT_EQ(sistema_.GetPathBackup(), "/srv/backup/");
}

TEST_F(SystemSettingsTest, BackupsMantidosBelowOneOrUnreadableReadsAsSeven) {
  const struct {
    const char* stored;
    int expected;
  } cases[] = {{nullptr, 7}, {"3", 3}, {"1", 1}, {"0", 7}, {"-2", 7}, {"x", 7}, {"30", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    write(c.stored ? std::string("[Sistema]\nBackupsMantidos=") + c.stored + "\n" : "[Sistema]\n");
    EXPECT_EQ(sistema_.GetBackupsMantidos(), c.expected);
  }
  sistema_.SetBackupsMantidos(4);
  EXPECT_EQ(sistema_.GetBackupsMantidos(), 4);
}

// An empty key falls back to the LUMETRA_CA_BUNDLE variable, and is empty when that is unset. A
// value set through the setter wins over the variable.
TEST_F(SystemSettingsTest, CABundleFallsBackToTheEnvironment) {
  write("[Sistema]\n");
  {
    testing::ScopedEnv unset("LUMETRA_CA_BUNDLE", nullptr);
    EXPECT_EQ(sistema_.GetCABundle(), "");
  }
  testing::ScopedEnv variable("LUMETRA_CA_BUNDLE", "/etc/extra-ca.pem");
  EXPECT_EQ(sistema_.GetCABundle(), "/etc/extra-ca.pem");
  sistema_.SetCABundle("/opt/quelmar/ca.pem");
  EXPECT_EQ(sistema_.GetCABundle(), "/opt/quelmar/ca.pem");
}

// Reading a missing ConexaoRemota writes it as 0 at the end of the Sistema section, before the
// next section. A key already present in any case is left alone.
TEST_F(SystemSettingsTest, ConexaoRemotaAddsItsKeyWhenMissing) {
  write("[Sistema]\nServer=x\n[Loja]\nPorta=1\n");
  EXPECT_FALSE(sistema_.GetConexaoRemota());
  EXPECT_EQ(content(), "[Sistema]\nServer=x\nConexaoRemota=0\n[Loja]\nPorta=1\n");

  write("[Sistema]\nconexaoremota=1\n");  // present in another case: nothing added
  EXPECT_TRUE(sistema_.GetConexaoRemota());
  EXPECT_EQ(content(), "[Sistema]\nconexaoremota=1\n");
}

// The five getters share one rule: missing, unreadable, zero or negative all give -1. The tipo-mov
// getter reads the key UltimoTipoMovImportacao.
TEST_F(SystemSettingsTest, ImportaNFeValuesOfZeroOrLessReadAsMinusOne) {
  const struct {
    const char* stored;
    int expected;
  } cases[] = {{nullptr, -1}, {"0", -1}, {"-3", -1}, {"12", 12}, {"x", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    const std::string value = c.stored ? c.stored : "";
    write(c.stored
              ? "[Sistema]\nImportaNFeCarteira=" + value + "\nUltimoTipoMovImportacao=" + value +
                    "\nImportaNFeSerieNF=" + value + "\nImportaNFeCondicaoPagamento=" + value +
                    "\nImportaNFeCadastroConsumidor=" + value + "\n"
              : "[Sistema]\n");
    EXPECT_EQ(sistema_.GetImportaNFeCarteira(), c.expected);
    EXPECT_EQ(sistema_.GetImportaNFeTipoMov(), c.expected);
    EXPECT_EQ(sistema_.GetImportaNFeSerieNF(), c.expected);
    EXPECT_EQ(sistema_.GetImportaNFeCondicaoPagamento(), c.expected);
    EXPECT_EQ(sistema_.GetImportaNFeCadastroConsumidor(), c.expected);
  }
  write("[Sistema]\n");
  sistema_.SetImportaNFeTipoMov(4);
  EXPECT_EQ(content(), "[Sistema]\nUltimoTipoMovImportacao=4\n");
}

// Defaults differ per key: some flags default to true, and BalancaExportarCodigoSetor defaults to
// 1.
TEST_F(SystemSettingsTest, PlainKeysHaveTheirTypesAndDefaults) {
  write("[Sistema]\n");
  EXPECT_EQ(sistema_.GetPathSchemasNFe(), "");
  EXPECT_FALSE(sistema_.GetFTPPassive());
  EXPECT_TRUE(sistema_.GetNFSeExportCompacta());
  EXPECT_TRUE(sistema_.GetImportaNFeFinalizarAoConcluir());
  EXPECT_EQ(sistema_.GetImportaNFePlanoContasFinanceiro(), 0);
  EXPECT_EQ(sistema_.GetBalancaExportarCodigoSetor(), 1);
  EXPECT_FALSE(sistema_.GetLog());
  EXPECT_EQ(sistema_.GetEstoqueEtiquetaValorSugeridoValor(), 0.0);

  // Five setters leave only four lines in the file. The two path setters use keys named
  // PathExportar, and SetTelaPedido writes nothing, though GetTelaPedido returns 3 afterwards.
  sistema_.SetPathExportQuestor("/q");
  sistema_.SetPathExportBalanca("/b");
  sistema_.SetNFSeExportRemove(false);
  sistema_.SetBalancaExportarCodigoSetor(7);
  sistema_.SetTelaPedido(3);
  EXPECT_EQ(content(),
            "[Sistema]\nPathExportarQuestor=/q\nPathExportarBalanca=/b\nNFSeExportRemove=0\n"
            "BalancaExportarCodigoSetor=7\n");
  EXPECT_EQ(sistema_.GetPathExportQuestor(), "/q");
  EXPECT_FALSE(sistema_.GetNFSeExportRemove());
  EXPECT_EQ(sistema_.GetTelaPedido(), 3);
}

// The amount is written with a decimal comma and must read back under C.UTF-8. Text that is not
// such a number, a decimal point or an empty value reads as 0.
TEST_F(SystemSettingsTest, CurrencyValueIsDecimalTextWithAComma) {
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed()) << "run scripts/install-deps.sh";
  write("[Sistema]\n");
  {
    testing::ScopedBrazilianLocale brazil;  // the operator's session
    sistema_.SetEstoqueEtiquetaValorSugeridoValor(12.5);
  }
  EXPECT_EQ(content(), "[Sistema]\nEstoqueEtiquetaValorSugeridoValor=12,5\n");
  // A run from a scheduler reads the same amount.
  const testing::ScopedEnv headless("LC_ALL", "C.UTF-8");
  EXPECT_DOUBLE_EQ(sistema_.GetEstoqueEtiquetaValorSugeridoValor(), 12.5);
  for (const char* stored : {"doze", "12.5", ""}) {
    SCOPED_TRACE(stored);
    write(std::string("[Sistema]\nEstoqueEtiquetaValorSugeridoValor=") + stored + "\n");
    EXPECT_EQ(sistema_.GetEstoqueEtiquetaValorSugeridoValor(), 0.0);
  }
}

}  // namespace
}  // namespace lumetra
