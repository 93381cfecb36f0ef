// user_settings.h: TUsuario, the settings of the person at the computer in the per-user store
// under "\SOFTWARE\Tarvion\Quelmar": the selected connection profile, the ERP login and
// per-user options. Every access goes to the store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "config/registry_ini_file.h"
#include "config/user_database.h"

namespace lumetra {

inline constexpr std::string_view kChaveQuelmar = "\\SOFTWARE\\Tarvion\\Quelmar";

// A value that may be Null (std::monostate), a whole number, a real number or a text.
using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;

// "Usuario" followed by the code padded to four digits with "0" (12345 gives Usuario1234).
std::string UsuarioKeyName(int ACodigo);

class TUsuario : public RegistryIniFile {
 public:
  explicit TUsuario(std::shared_ptr<RegistryStore> AStore = default_registry_store());

  // Reads throw only "Invalid data type for '<name>'" (a value not stored as text); writes
  // throw "Failed to create key <section>" or "Failed to set data for '<name>'".

  // Section "Conexao".
  std::string GetConexaoSelecionada() const;
  void SetConexaoSelecionada(std::string_view AValue);
  int GetUsuarioCodigo() const;  // default 1
  void SetUsuarioCodigo(int AValue);
  std::string GetLogin() const;  // value "UsuarioLogin"
  void SetLogin(std::string_view AValue);
  std::string GetSenha() const;  // value "UsuarioSenha", stored through EncodeText
  void SetSenha(std::string_view AValue);
  bool GetSalvarSenha() const;
  void SetSalvarSenha(bool AValue);

  // The user's own key name (UsuarioKeyName of UsuarioCodigo), read afresh.
  std::string UsuarioKey() const;

  // Section: the user's key name.
  int GetGerarNotaServicoFaturarDocumento() const;
  void SetGerarNotaServicoFaturarDocumento(int AValue);
  // Read: the stored integer when greater than 0, else Null. Write: Serie and TipoMov store an
  // integer text greater than 0, nothing for one of 0 or less, and 0 for anything that is
  // not an integer; CondicaoPagamento stores a number greater than 0 and 0 for anything else.
  Variant GetGerarNotaServicoSerie() const;
  void SetGerarNotaServicoSerie(const Variant& AValue);
  Variant GetGerarNotaServicoCondicaoPagamento() const;
  void SetGerarNotaServicoCondicaoPagamento(const Variant& AValue);
  Variant GetGerarNotaServicoTipoMov() const;
  void SetGerarNotaServicoTipoMov(const Variant& AValue);
  // Read: the stored integer when greater than 0, else 0. Write: as Serie, but 0 is stored too.
  Variant GetGerarNotaServicoTipoAgrupar() const;
  void SetGerarNotaServicoTipoAgrupar(const Variant& AValue);

  // Section "ImportaNFe", value "ExcluirAposImportar".
  bool GetImportaNFeExcluirAposImportar() const;
  void SetImportaNFeExcluirAposImportar(bool AValue);

  // Section: the user's key name, "\" and the form name; value: the splitter name (followed by
  // "BC" before close). Default 0; a value of 0 or less is not written.
  int GetSplitterPosition(std::string_view AForm, std::string_view ASplitter) const;
  void SetSplitterPosition(std::string_view AForm, std::string_view ASplitter, int AValue);
  int GetSplitterPositionBeforeClose(std::string_view AForm, std::string_view ASplitter) const;
  void SetSplitterPositionBeforeClose(std::string_view AForm, std::string_view ASplitter,
                                      int AValue);

  // Section "ImportaNFe", per company: the value name is a fixed name followed by the company
  // code padded to four digits (Carteira0003). The integers read -1 when missing or not
  // greater than 0.
  int GetImportaNFeTipoMov(int AEmpresa) const;  // "UltimoTipoMovImportacao"
  void SetImportaNFeTipoMov(int AEmpresa, int AValue);
  int GetImportaNFeCarteira(int AEmpresa) const;
  void SetImportaNFeCarteira(int AEmpresa, int AValue);
  int GetImportaNFeCondicaoPagamento(int AEmpresa) const;
  void SetImportaNFeCondicaoPagamento(int AEmpresa, int AValue);
  int GetImportaNFeSerieNF(int AEmpresa) const;
  void SetImportaNFeSerieNF(int AEmpresa, int AValue);
  int GetImportaNFeCadastroConsumidor(int AEmpresa) const;
  void SetImportaNFeCadastroConsumidor(int AEmpresa, int AValue);
  int GetImportaNFePlanoContasFinanceiro(int AEmpresa) const;
  void SetImportaNFePlanoContasFinanceiro(int AEmpresa, int AValue);
  bool GetImportaNFeValorVendaZero(int AEmpresa) const;  // default true
  void SetImportaNFeValorVendaZero(int AEmpresa, bool AValue);
  bool GetImportaNFeFinalizarAoConcluir(int AEmpresa) const;  // default true
  void SetImportaNFeFinalizarAoConcluir(int AEmpresa, bool AValue);
  bool GetImportaNFeAtualizaCBarra(int AEmpresa) const;
  void SetImportaNFeAtualizaCBarra(int AEmpresa, bool AValue);
  bool GetImportaNFeCadastroAutomaticoProduto(int AEmpresa) const;
  void SetImportaNFeCadastroAutomaticoProduto(int AEmpresa, bool AValue);

  // Read from the ERP database (table tbl_usuario, row of UsuarioCodigo): true when the field
  // is 1. Errors of the query pass through.
  bool GetBloqueiaCopiaGrid(UserDatabase& ADatabase) const;
  bool GetExibeHistoricoVenda(UserDatabase& ADatabase) const;

 private:
  int read_per_company(std::string_view AName, int AEmpresa) const;
  // Stores the Variant's text when it is an integer of at least AMinimum, 0 when it is not an
  // integer, and nothing otherwise.
  void write_integer_text(std::string_view AName, const Variant& AValue, int AMinimum);
};

}  // namespace lumetra
