// Tests of the company and search-grid settings of an ERP user: their keys, defaults and dates.
#include <gtest/gtest.h>

#include <ctime>

#include "config/company_settings.h"
#include "config/grid_settings.h"
#include "support/scoped_env.h"

namespace lumetra {
namespace {

using namespace std::chrono;

// Takes the local calendar year through localtime_r, because the default dates depend on the year
// in which the test runs.
year this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return year(local.tm_year + 1900);
}

// home_ is declared before store_, so it is built first and is already in place when store_ is
// taken from default_registry_store.
class CompanyGridSettingsTest : public ::testing::Test {
 protected:
  testing::ScopedConfigHome home_;
  std::shared_ptr<RegistryStore> store_ = default_registry_store();
};

TEST_F(CompanyGridSettingsTest, EmpresaDefaultsAndKeys) {
  // Building the object alone creates the user's key in the store.
  TCustomEmpresa empresa("Usuario0025", store_);
  EXPECT_TRUE(store_->key_exists("SOFTWARE\\Tarvion\\Quelmar\\Usuario0025"));
  EXPECT_EQ(empresa.GetEmpresaInicio(), 1);
  EXPECT_EQ(empresa.GetEstabInicio(), 1);
  EXPECT_EQ(empresa.GetModo(), 0);
  EXPECT_EQ(empresa.GetDataInicial(), this_year() / January / 1);
  EXPECT_EQ(empresa.GetDataFinal(), this_year() / December / 31);

  // Each of these setters writes at once, as kRegSz text, into the Empresa subkey. That is why the
  // store can be read directly right after.
  empresa.SetEmpresaInicio(3);
  empresa.SetEstabInicio(2);
  empresa.SetModo(1);
  const std::string section = "SOFTWARE\\Tarvion\\Quelmar\\Usuario0025\\Empresa";
  EXPECT_EQ(store_->read_value(section, "Empresa"), (RegValue{kRegSz, "3"}));
  EXPECT_EQ(store_->read_value(section, "Estab"), (RegValue{kRegSz, "2"}));
  EXPECT_EQ(store_->read_value(section, "Modo"), (RegValue{kRegSz, "1"}));

  // SetEmpresa and SetFiltraItem keep their values in the object: the getters return them, but
  // FiltraItem never reaches the store.
  empresa.SetEmpresa(9);
  empresa.SetFiltraItem(true);
  EXPECT_EQ(empresa.GetEmpresa(), 9);
  EXPECT_TRUE(empresa.GetFiltraItem());
  EXPECT_EQ(store_->read_value(section, "FiltraItem"), std::nullopt);
}

TEST_F(CompanyGridSettingsTest, DatesAreSharedInTheInstallationsFormat) {
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed()) << "run scripts/install-deps.sh";
  TCustomEmpresa empresa("Usuario0001", store_);
  const std::string section = "SOFTWARE\\Tarvion\\Quelmar\\Usuario0001\\Empresa";
  {
    testing::ScopedBrazilianLocale brazil;  // the operator's session
    // The date is written as day/month/year text while the Brazilian locale is active. It is read
    // back below under C.UTF-8, so the stored form must not depend on the session's locale.
    empresa.SetDataInicial(2026y / March / 5);
  }
  EXPECT_EQ(store_->read_value(section, "DataInicial"), (RegValue{kRegSz, "05/03/2026"}));
  // A run from a scheduler reads what the Windows program wrote.
  const testing::ScopedEnv headless("LC_ALL", "C.UTF-8");
  EXPECT_EQ(empresa.GetDataInicial(), 2026y / March / 5);
  // Writing straight into the store stands for a value left there by the other program, and the
  // getter must parse it the same way.
  ASSERT_TRUE(store_->write_value(section, "DataFinal", {kRegSz, "31/12/2026"}).ok());
  EXPECT_EQ(empresa.GetDataFinal(), 2026y / December / 31);

  // Not a date: the default, never an error out of the settings.
  for (const char* stored : {"2026-12-31", "12/31/2026", ""}) {
    // Any stored text that is not day/month/year, whether ISO, month-first or empty, reads as the
    // default date of the current year.
    SCOPED_TRACE(stored);
    ASSERT_TRUE(store_->write_value(section, "DataFinal", {kRegSz, stored}).ok());
    ASSERT_TRUE(store_->write_value(section, "DataInicial", {kRegSz, stored}).ok());
    EXPECT_EQ(empresa.GetDataFinal(), this_year() / December / 31);
    EXPECT_EQ(empresa.GetDataInicial(), this_year() / January / 1);
  }
}

TEST_F(CompanyGridSettingsTest, PesquisaHasOneSectionPerGrid) {
  TCustomPesquisa pesquisa("Usuario0001", store_);
  EXPECT_TRUE(store_->key_exists("SOFTWARE\\Tarvion\\Quelmar\\Usuario0001\\Pesquisa"));
  // Defaults for a grid with no section: empty column, sort order 1, sort type 0.
  EXPECT_EQ(pesquisa.GetColumn("GridProdutos"), "");
  EXPECT_EQ(pesquisa.GetSortOrder("GridProdutos"), 1);
  EXPECT_EQ(pesquisa.GetSortType("GridProdutos"), 0);
  pesquisa.SetColumn("GridProdutos", "descricao");
  pesquisa.SetSortOrder("GridProdutos", 2);
  // Each grid gets its own subkey under Pesquisa, named after the grid, so GridClientes is created
  // by its first setter.
  pesquisa.SetSortType("GridClientes", 1);
  const std::string base = "SOFTWARE\\Tarvion\\Quelmar\\Usuario0001\\Pesquisa\\";
  EXPECT_EQ(store_->read_value(base + "GridProdutos", "Column"), (RegValue{kRegSz, "descricao"}));
  EXPECT_EQ(store_->read_value(base + "GridProdutos", "SortOrder"), (RegValue{kRegSz, "2"}));
  EXPECT_EQ(store_->read_value(base + "GridClientes", "SortType"), (RegValue{kRegSz, "1"}));
  // Grid names are matched ignoring case when read back.
  EXPECT_EQ(pesquisa.GetSortOrder("gridprodutos"), 2);
}

}  // namespace
}  // namespace lumetra
