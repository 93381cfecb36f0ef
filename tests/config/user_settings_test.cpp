// Tests of the per-user settings: where each value lives in the store, the Variant rules, the
// per-company values, the splitter positions and the two values read from the ERP database.
#include "config/user_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "support/error_text.h"
#include "support/fault.h"
#include "support/scoped_env.h"

namespace lumetra {
namespace {

// Root path of the program's keys in the settings store. The stored() and store_text() helpers
// join it to a subkey with a backslash, so "Conexao" becomes kBase + "\Conexao".
const std::string kBase = "SOFTWARE\\Tarvion\\Quelmar";

// Each test gets its own config home, so the store that default_registry_store() opens starts out
// empty. The TUsuario under test is built over that same store, so whatever it writes can be read
// back raw through store_.
class UserSettingsTest : public ::testing::Test {
 protected:
  // Reads the typed value under kBase\key exactly as stored. It gives std::nullopt when the name
  // was never written, which lets the tests tell "not stored" apart from "stored as empty text".
  std::optional<RegValue> stored(const std::string& key, const std::string& name) const {
    return store_->read_value(kBase + "\\" + key, name);
  }
  // Writes a text value straight into the store without going through TUsuario, to set up what a
  // getter will read. An ASSERT failing inside this void helper ends only the helper, not the
  // calling test.
  void store_text(const std::string& key, const std::string& name, const std::string& text) {
    ASSERT_TRUE(store_->write_value(kBase + "\\" + key, name, {kRegSz, text}).ok());
  }

  // Members are initialized in declaration order, so the scoped config home exists before store_
  // opens the store. They are destroyed in reverse order, so the store is closed before the home
  // goes away.
  testing::ScopedConfigHome home_;
  std::shared_ptr<RegistryStore> store_ = default_registry_store();
  // Built after store_ and shares the same store pointer.
  TUsuario usuario_{store_};
};

// The base key exists as soon as the object is built, but the Conexao subkey appears only on the
// first write into it.
TEST_F(UserSettingsTest, ConexaoSelecionadaIsATextInSubkeyConexao) {
  EXPECT_TRUE(store_->key_exists(kBase));  // created with the object
  EXPECT_FALSE(store_->key_exists(kBase + "\\Conexao"));
  // A value that was never written reads as empty text.
  EXPECT_EQ(usuario_.GetConexaoSelecionada(), "");
  usuario_.SetConexaoSelecionada("Loja");
  EXPECT_EQ(stored("Conexao", "ConexaoSelecionada"), (RegValue{kRegSz, "Loja"}));
  usuario_.SetConexaoSelecionada("");  // stored empty, not deleted
  EXPECT_EQ(stored("Conexao", "ConexaoSelecionada"), (RegValue{kRegSz, ""}));
  // The write reaches the backing file under the scoped home, not just memory.
  EXPECT_TRUE(std::filesystem::exists(home_.store_file()));
}

// The cases run in order against one store, and each store_text overwrites the codigo left by the
// previous case. The nullptr case must therefore come first, because nothing deletes the value
// afterwards. "7" gives "Usuario0007", and "12345" gives "Usuario1234", so longer codes are cut to
// four characters. A missing or non-numeric code falls back to "Usuario0001".
TEST_F(UserSettingsTest, UserKeyNameFromUsuarioCodigo) {
  const struct {
    const char* stored;
    const char* expected;
  } cases[] = {{nullptr, "Usuario0001"},
               {"25", "Usuario0025"},
               {"7", "Usuario0007"},
               {"12345", "Usuario1234"},
               {"abc", "Usuario0001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    if (c.stored) store_text("Conexao", "UsuarioCodigo", c.stored);
    EXPECT_EQ(usuario_.UsuarioKey(), c.expected);
  }
}

// UsuarioCodigo is stored with the kRegDword type, while the getter reads text. The getter
// therefore raises, and the message names the value.
TEST_F(UserSettingsTest, AValueOfAnotherTypeRaisesInvalidDataType) {
  ASSERT_TRUE(store_
                  ->write_value(kBase + "\\Conexao", "UsuarioCodigo",
                                {kRegDword, std::string("\x19\0\0\0", 4)})
                  .ok());
  // error_text runs the lambda and returns the text of the error it raised. The (void) discards
  // the getter's result, which is never produced.
  EXPECT_EQ(testing::error_text([&] { (void)usuario_.GetUsuarioCodigo(); }),
            "Invalid data type for 'UsuarioCodigo'");
}

// The password never reaches the store as typed: "abc" is written as "hij" and reads back as
// "abc". Boolean settings are written as the texts "1" and "0".
TEST_F(UserSettingsTest, SenhaIsStoredScrambled) {
  usuario_.SetSenha("abc");
  EXPECT_EQ(stored("Conexao", "UsuarioSenha"), (RegValue{kRegSz, "hij"}));
  EXPECT_EQ(usuario_.GetSenha(), "abc");
  usuario_.SetLogin("maria");
  usuario_.SetSalvarSenha(true);
  EXPECT_EQ(stored("Conexao", "UsuarioLogin"), (RegValue{kRegSz, "maria"}));
  EXPECT_EQ(stored("Conexao", "SalvarSenha"), (RegValue{kRegSz, "1"}));
}

// Before each row the value is reset to "previous", so a nullptr expectation proves the setter
// left the store untouched. Serie skips 0 and -2, but writes "0" for null, non-numeric text and
// 2.5, and writes a whole double 3.0 as "3". TipoAgrupar writes 0 and skips only -1.
// CondicaoPagamento cuts 2.5 to "2" and writes "0" for -8, for null and even for the numeric text
// "8".
TEST_F(UserSettingsTest, VariantWritesFollowTheirRules) {
  using Set = void (TUsuario::*)(const Variant&);
  const struct {
    Set set;
    const char* name;
    Variant value;
    const char* expected;  // nullptr: nothing stored
  } cases[] = {
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", std::int64_t{5}, "5"},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", std::string("12"), "12"},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", std::int64_t{0}, nullptr},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", std::int64_t{-2}, nullptr},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", Variant(), "0"},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", std::string("x"), "0"},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", 2.5, "0"},
      {&TUsuario::SetGerarNotaServicoSerie, "GerarNotaServicoSerie", 3.0, "3"},
      {&TUsuario::SetGerarNotaServicoTipoMov, "GerarNotaServicoTipoMov", std::int64_t{0}, nullptr},
      {&TUsuario::SetGerarNotaServicoTipoMov, "GerarNotaServicoTipoMov", std::int64_t{4}, "4"},
      {&TUsuario::SetGerarNotaServicoTipoAgrupar, "GerarNotaServicoTipoAgrupar", std::int64_t{0},
       "0"},
      {&TUsuario::SetGerarNotaServicoTipoAgrupar, "GerarNotaServicoTipoAgrupar", std::int64_t{-1},
       nullptr},
      {&TUsuario::SetGerarNotaServicoTipoAgrupar, "GerarNotaServicoTipoAgrupar", Variant(), "0"},
      {&TUsuario::SetGerarNotaServicoCondicaoPagamento, "GerarNotaServicoCondicaoPagamento",
       std::int64_t{8}, "8"},
      {&TUsuario::SetGerarNotaServicoCondicaoPagamento, "GerarNotaServicoCondicaoPagamento", 2.5,
       "2"},
      {&TUsuario::SetGerarNotaServicoCondicaoPagamento, "GerarNotaServicoCondicaoPagamento",
       std::int64_t{-8}, "0"},
      {&TUsuario::SetGerarNotaServicoCondicaoPagamento, "GerarNotaServicoCondicaoPagamento",
       std::string("8"), "0"},
      {&TUsuario::SetGerarNotaServicoCondicaoPagamento, "GerarNotaServicoCondicaoPagamento",
       Variant(), "0"},
  };
  // An index loop is used so the trace can name the failing row.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(i));
    // Seeds every case under Usuario0001, the key used while no UsuarioCodigo is stored.
    ASSERT_TRUE(store_->write_value(kBase + "\\Usuario0001", c.name, {kRegSz, "previous"}).ok());
    (usuario_.*c.set)(c.value);
    // When no write is expected, the seeded text must still be there.
    EXPECT_EQ(stored("Usuario0001", c.name),
              (RegValue{kRegSz, c.expected ? c.expected : "previous"}));
  }
}

// The getters return a null Variant for a stored "0" and for a value never written. The integer
// value comes back for "6". TipoAgrupar reads a stored "-3" as 0 rather than null.
TEST_F(UserSettingsTest, VariantReadsGiveNullOrZeroForValuesNotAboveZero) {
  store_text("Usuario0001", "GerarNotaServicoSerie", "0");
  store_text("Usuario0001", "GerarNotaServicoTipoMov", "6");
  store_text("Usuario0001", "GerarNotaServicoTipoAgrupar", "-3");
  EXPECT_EQ(usuario_.GetGerarNotaServicoSerie(), Variant());
  EXPECT_EQ(usuario_.GetGerarNotaServicoCondicaoPagamento(), Variant());
  EXPECT_EQ(usuario_.GetGerarNotaServicoTipoMov(), Variant(std::int64_t{6}));
  EXPECT_EQ(usuario_.GetGerarNotaServicoTipoAgrupar(), Variant(std::int64_t{0}));
}

// Once 240 is stored, the later 0 and -5 leave it in place. The before-close position is kept
// under the splitter name plus "BC", in a subkey named after the form. A zero never creates that
// value.
TEST_F(UserSettingsTest, SplitterPositionsOfZeroOrLessAreNotWritten) {
  usuario_.SetSplitterPosition("FrmPedido", "Divisor", 240);
  usuario_.SetSplitterPosition("FrmPedido", "Divisor", 0);
  usuario_.SetSplitterPosition("FrmPedido", "Divisor", -5);
  usuario_.SetSplitterPositionBeforeClose("FrmPedido", "Divisor", 0);
  EXPECT_EQ(stored("Usuario0001\\FrmPedido", "Divisor"), (RegValue{kRegSz, "240"}));
  EXPECT_EQ(stored("Usuario0001\\FrmPedido", "DivisorBC"), std::nullopt);
  EXPECT_EQ(usuario_.GetSplitterPosition("FrmPedido", "Divisor"), 240);
  usuario_.SetSplitterPositionBeforeClose("FrmPedido", "Divisor", 300);
  EXPECT_EQ(usuario_.GetSplitterPositionBeforeClose("FrmPedido", "Divisor"), 300);
}

// Per-company values live in the ImportaNFe subkey, named by the value plus the company code in
// four digits: company 3 gives "Carteira0003" and company 12 gives "UltimoTipoMovImportacao0012".
// Carteira reads as -1 both when it is missing and when it is stored as "0".
TEST_F(UserSettingsTest, PerCompanyImportaNFeValues) {
  EXPECT_EQ(usuario_.GetImportaNFeCarteira(3), -1);
  store_text("ImportaNFe", "Carteira0003", "0");
  EXPECT_EQ(usuario_.GetImportaNFeCarteira(3), -1);
  usuario_.SetImportaNFeCarteira(3, 17);
  EXPECT_EQ(stored("ImportaNFe", "Carteira0003"), (RegValue{kRegSz, "17"}));
  EXPECT_EQ(usuario_.GetImportaNFeCarteira(3), 17);
  // Writing company 3 leaves company 4 at its default.
  EXPECT_EQ(usuario_.GetImportaNFeCarteira(4), -1);

  usuario_.SetImportaNFeTipoMov(12, 2);
  EXPECT_EQ(stored("ImportaNFe", "UltimoTipoMovImportacao0012"), (RegValue{kRegSz, "2"}));
  // Defaults with nothing stored: PlanoContasFinanceiro is -1, ValorVendaZero and
  // FinalizarAoConcluir are true, and AtualizaCBarra is false.
  EXPECT_EQ(usuario_.GetImportaNFePlanoContasFinanceiro(1), -1);
  EXPECT_TRUE(usuario_.GetImportaNFeValorVendaZero(1));
  EXPECT_TRUE(usuario_.GetImportaNFeFinalizarAoConcluir(1));
  EXPECT_FALSE(usuario_.GetImportaNFeAtualizaCBarra(1));
  usuario_.SetImportaNFeValorVendaZero(1, false);
  EXPECT_EQ(stored("ImportaNFe", "ValorVendaZero0001"), (RegValue{kRegSz, "0"}));
  // ExcluirAposImportar takes no company, so its value name has no numeric suffix.
  usuario_.SetImportaNFeExcluirAposImportar(true);
  EXPECT_EQ(stored("ImportaNFe", "ExcluirAposImportar"), (RegValue{kRegSz, "1"}));
}

// Stands in for the shared connection module: answers from a table of codigo -> field.
class TableUserDatabase : public UserDatabase {
 public:
  // Records each call, then answers from rows. A codigo with no entry gives std::nullopt, the same
  // answer as an entry holding a NULL field.
  std::optional<std::string> query_first_field(std::string_view ASQL, int ACodigo) override {
    queries.emplace_back(std::string(ASQL), ACodigo);
    const auto row = rows.find(ACodigo);
    if (row == rows.end()) return std::nullopt;
    return row->second;
  }
  // An entry of std::nullopt stands for an existing user whose field is NULL.
  std::map<int, std::optional<std::string>> rows;
  // Each statement text and codigo in call order, so the test can check the SQL the getters send.
  std::vector<std::pair<std::string, int>> queries;
};

// Only the text "1" counts as true; "0", "2", a NULL field and an unknown user all read as false.
TEST_F(UserSettingsTest, DatabaseFlagsAreTrueOnlyForOne) {
  TableUserDatabase database;
  database.rows = {{1, "1"}, {2, "0"}, {3, std::nullopt}, {4, "2"}};
  const struct {
    int codigo;
    bool expected;
  } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codigo);
    // The getters query with the codigo stored by SetUsuarioCodigo, not one passed in.
    usuario_.SetUsuarioCodigo(c.codigo);
    EXPECT_EQ(usuario_.GetBloqueiaCopiaGrid(database), c.expected);
    EXPECT_EQ(usuario_.GetExibeHistoricoVenda(database), c.expected);
  }
  // The first two queries come from the codigo 1 case: the grid flag first, then the sales history
  // flag.
  ASSERT_GE(database.queries.size(), 2u);
  EXPECT_EQ(database.queries[0],
            std::make_pair(std::string("SELECT IFNULL(bloqueia_copia_grid, 0) AS "
                                       "bloqueia_copia_grid FROM tbl_usuario WHERE codigo = "
                                       ":codigo"),
                           1));
  EXPECT_EQ(database.queries[1].first,
            "SELECT IFNULL(exibe_historico_venda, 0) AS exibe_historico_venda FROM tbl_usuario "
            "WHERE codigo = :codigo");
}

// A write that the store refuses raises an error whose text names the value, or the key when the
// subkey cannot be created. Values stored earlier stay readable.
TEST_F(UserSettingsTest, WritesTheStoreRefusesRaiseTheRegistryErrors) {
  usuario_.SetConexaoSelecionada("Loja");
  // Far beyond the 64 limit the check runs under.
  const std::string big(100000, 'x');
  // Runs the write with the file size capped and compares the raised error's text with the
  // expected one. The callers expect 0 as the result of the capped run.
  const auto raises = [&](const std::function<void()>& write, const std::string& text) {
    return testing::run_with_file_size_limit(64,
                                             [&] { return testing::error_text(write) == text; });
  };
  // The store file already exceeds the limit: any rewrite fails, as on a full disk.
  EXPECT_EQ(raises([&] { usuario_.SetLogin(big); }, "Failed to set data for 'UsuarioLogin'"), 0);
  // ImportaNFe has not been created yet, so this write fails while creating the key and the
  // message names the key rather than the value.
  EXPECT_EQ(raises([&] { usuario_.SetImportaNFeExcluirAposImportar(true); },
                   "Failed to create key ImportaNFe"),
            0);
  // The value stored before the cap survives, and the refused login was never stored.
  EXPECT_EQ(usuario_.GetConexaoSelecionada(), "Loja");
  EXPECT_EQ(usuario_.GetLogin(), "");
}

}  // namespace
}  // namespace lumetra
