// user_settings.cpp: TUsuario's values and the rules of its Variant properties.
#include "config/user_settings.h"

#include <cmath>
#include <cstdio>

#include "common/scramble.h"
#include "common/text.h"

namespace lumetra {
namespace {

// Both sections are shared by every user of the store. Per-user values go instead to the section
// built by UsuarioKey.
constexpr std::string_view kSecaoConexao = "Conexao";
constexpr std::string_view kSecaoImportaNFe = "ImportaNFe";

// The code is left-padded with zeros to four characters, so 7 gives "0007" and 12 gives "0012".
std::string padded_code(int ACodigo) { return PadLeft(std::to_string(ACodigo), 4, '0'); }

// The text a Variant shows: empty for Null, "3" for the real number 3.0.
std::string variant_text(const Variant& AValue) {
  // Whole numbers print in decimal. Real numbers print with up to 15 significant digits, so 3.0
  // becomes "3" and 2.5 becomes "2.5". Any other alternative gives empty text.
  if (const auto* whole = std::get_if<std::int64_t>(&AValue)) return std::to_string(*whole);
  if (const auto* real = std::get_if<double>(&AValue)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", *real);
    return text;
  }
  if (const auto* text = std::get_if<std::string>(&AValue)) return *text;
  return "";
}

Variant positive_or(int AStored, Variant AOtherwise) {
  // Only a stored value above 0 becomes a whole-number Variant; 0 or a negative number yields
  // AOtherwise, which callers pass as Null or 0.
  if (AStored > 0) return std::int64_t{AStored};
  return AOtherwise;
}

}  // namespace

// For example, user 12 maps to section "Usuario0012".
std::string UsuarioKeyName(int ACodigo) { return "Usuario" + padded_code(ACodigo); }

TUsuario::TUsuario(std::shared_ptr<RegistryStore> AStore)
    : RegistryIniFile(std::move(AStore), kChaveQuelmar) {}

std::string TUsuario::GetConexaoSelecionada() const {
  return read_string(kSecaoConexao, "ConexaoSelecionada", "");
}

void TUsuario::SetConexaoSelecionada(std::string_view AValue) {
  write_string(kSecaoConexao, "ConexaoSelecionada", AValue);
}

// Defaulting to 1 means that, with no code stored, every per-user read and write goes to
// "Usuario0001".
int TUsuario::GetUsuarioCodigo() const { return read_integer(kSecaoConexao, "UsuarioCodigo", 1); }

void TUsuario::SetUsuarioCodigo(int AValue) {
  write_integer(kSecaoConexao, "UsuarioCodigo", AValue);
}

std::string TUsuario::GetLogin() const { return read_string(kSecaoConexao, "UsuarioLogin", ""); }

void TUsuario::SetLogin(std::string_view AValue) {
  write_string(kSecaoConexao, "UsuarioLogin", AValue);
}

std::string TUsuario::GetSenha() const {
  // The stored text is the EncodeText form, so the setter and this getter must keep using the same
  // pair.
  return DecodeText(read_string(kSecaoConexao, "UsuarioSenha", ""));
}

void TUsuario::SetSenha(std::string_view AValue) {
  // The password is written whatever GetSalvarSenha says; deciding whether to save is left to the
  // caller.
  write_string(kSecaoConexao, "UsuarioSenha", EncodeText(AValue));
}

bool TUsuario::GetSalvarSenha() const { return read_bool(kSecaoConexao, "SalvarSenha", false); }

void TUsuario::SetSalvarSenha(bool AValue) { write_bool(kSecaoConexao, "SalvarSenha", AValue); }

// The user code is re-read on every call, so changing UsuarioCodigo redirects all later per-user
// reads and writes at once.
std::string TUsuario::UsuarioKey() const { return UsuarioKeyName(GetUsuarioCodigo()); }

int TUsuario::GetGerarNotaServicoFaturarDocumento() const {
  return read_integer(UsuarioKey(), "GerarNotaServicoFaturarDocumento", 0);
}

void TUsuario::SetGerarNotaServicoFaturarDocumento(int AValue) {
  write_integer(UsuarioKey(), "GerarNotaServicoFaturarDocumento", AValue);
}

Variant TUsuario::GetGerarNotaServicoSerie() const {
  // A missing key, a stored 0 or a negative number all read as Null.
  return positive_or(read_integer(UsuarioKey(), "GerarNotaServicoSerie", 0), Variant());
}

void TUsuario::SetGerarNotaServicoSerie(const Variant& AValue) {
  // With minimum 1, a value of 5 writes 5, while 0 or -3 writes nothing and leaves the old value.
  write_integer_text("GerarNotaServicoSerie", AValue, 1);
}

Variant TUsuario::GetGerarNotaServicoCondicaoPagamento() const {
  return positive_or(read_integer(UsuarioKey(), "GerarNotaServicoCondicaoPagamento", 0), Variant());
}

void TUsuario::SetGerarNotaServicoCondicaoPagamento(const Variant& AValue) {
  // Text, Null and non-positive values all end up storing "0", so a text Variant "7" is stored as
  // "0" here.
  std::string text = "0";
  if (const auto* whole = std::get_if<std::int64_t>(&AValue); whole && *whole > 0)
    text = std::to_string(*whole);
  // A real number is stored rounded to an integer, halves to the even neighbour.
  if (const auto* real = std::get_if<double>(&AValue); real && std::nearbyint(*real) > 0) {
    // 400 characters hold the "%.0f" form of any finite double, whose largest values run to about
    // 309 digits.
    char rounded[400];
    // For example, 2.5 stores "2" and 3.5 stores "4". A value like 0.4 rounds to 0, fails the test
    // above and keeps "0".
    std::snprintf(rounded, sizeof rounded, "%.0f", std::nearbyint(*real));
    text = rounded;
  }
  write_string(UsuarioKey(), "GerarNotaServicoCondicaoPagamento", text);
}

Variant TUsuario::GetGerarNotaServicoTipoMov() const {
  return positive_or(read_integer(UsuarioKey(), "GerarNotaServicoTipoMov", 0), Variant());
}

void TUsuario::SetGerarNotaServicoTipoMov(const Variant& AValue) {
  write_integer_text("GerarNotaServicoTipoMov", AValue, 1);
}

Variant TUsuario::GetGerarNotaServicoTipoAgrupar() const {
  // Unlike the other Variant getters, a missing or non-positive value reads as whole number 0, not
  // Null.
  return positive_or(read_integer(UsuarioKey(), "GerarNotaServicoTipoAgrupar", 0), std::int64_t{0});
}

void TUsuario::SetGerarNotaServicoTipoAgrupar(const Variant& AValue) {
  // Minimum 0 here, so 0 is written, while negative numbers leave the stored value unchanged.
  write_integer_text("GerarNotaServicoTipoAgrupar", AValue, 0);
}

void TUsuario::write_integer_text(std::string_view AName, const Variant& AValue, int AMinimum) {
  // The Variant is first turned into text and then parsed. Text that parse_integer gives no value
  // for stores 0, while a number below AMinimum writes nothing at all.
  const std::optional<int> number = parse_integer(variant_text(AValue));
  if (!number) {
    write_integer(UsuarioKey(), AName, 0);
  } else if (*number >= AMinimum) {
    write_integer(UsuarioKey(), AName, *number);
  }
}

bool TUsuario::GetImportaNFeExcluirAposImportar() const {
  return read_bool(kSecaoImportaNFe, "ExcluirAposImportar", false);
}

void TUsuario::SetImportaNFeExcluirAposImportar(bool AValue) {
  write_bool(kSecaoImportaNFe, "ExcluirAposImportar", AValue);
}

int TUsuario::GetSplitterPosition(std::string_view AForm, std::string_view ASplitter) const {
  // The section is the user's section, a backslash and the form name, for example
  // "Usuario0001\Main" for form "Main".
  return read_integer(UsuarioKey() + "\\" + std::string(AForm), ASplitter, 0);
}

void TUsuario::SetSplitterPosition(std::string_view AForm, std::string_view ASplitter, int AValue) {
  // Values of 0 or less are ignored, so the previous position stays stored.
  if (AValue > 0) write_integer(UsuarioKey() + "\\" + std::string(AForm), ASplitter, AValue);
}

int TUsuario::GetSplitterPositionBeforeClose(std::string_view AForm,
                                             std::string_view ASplitter) const {
  // The key is the splitter name followed by "BC", for example "Split1" becomes "Split1BC".
  return read_integer(UsuarioKey() + "\\" + std::string(AForm), std::string(ASplitter) + "BC", 0);
}

void TUsuario::SetSplitterPositionBeforeClose(std::string_view AForm, std::string_view ASplitter,
                                              int AValue) {
  if (AValue > 0)
    write_integer(UsuarioKey() + "\\" + std::string(AForm), std::string(ASplitter) + "BC", AValue);
}

int TUsuario::read_per_company(std::string_view AName, int AEmpresa) const {
  // The key is the name followed by the four-digit company code, so "Carteira" for company 3
  // becomes "Carteira0003". A missing, zero or negative value reads as -1.
  const int value = read_integer(kSecaoImportaNFe, std::string(AName) + padded_code(AEmpresa), 0);
  return value > 0 ? value : -1;
}

int TUsuario::GetImportaNFeTipoMov(int AEmpresa) const {
  return read_per_company("UltimoTipoMovImportacao", AEmpresa);
}

void TUsuario::SetImportaNFeTipoMov(int AEmpresa, int AValue) {
  // Any value is written, including ones that read back as -1.
  write_integer(kSecaoImportaNFe, "UltimoTipoMovImportacao" + padded_code(AEmpresa), AValue);
}

int TUsuario::GetImportaNFeCarteira(int AEmpresa) const {
  return read_per_company("Carteira", AEmpresa);
}

void TUsuario::SetImportaNFeCarteira(int AEmpresa, int AValue) {
  write_integer(kSecaoImportaNFe, "Carteira" + padded_code(AEmpresa), AValue);
}

int TUsuario::GetImportaNFeCondicaoPagamento(int AEmpresa) const {
  return read_per_company("CondicaoPagamento", AEmpresa);
}

void TUsuario::SetImportaNFeCondicaoPagamento(int AEmpresa, int AValue) {
  write_integer(kSecaoImportaNFe, "CondicaoPagamento" + padded_code(AEmpresa), AValue);
}

int TUsuario::GetImportaNFeSerieNF(int AEmpresa) const {
  return read_per_company("SerieNF", AEmpresa);
}

void TUsuario::SetImportaNFeSerieNF(int AEmpresa, int AValue) {
  write_integer(kSecaoImportaNFe, "SerieNF" + padded_code(AEmpresa), AValue);
}

int TUsuario::GetImportaNFeCadastroConsumidor(int AEmpresa) const {
  return read_per_company("CadastroConsumidor", AEmpresa);
}

void TUsuario::SetImportaNFeCadastroConsumidor(int AEmpresa, int AValue) {
  write_integer(kSecaoImportaNFe, "CadastroConsumidor" + padded_code(AEmpresa), AValue);
}

int TUsuario::GetImportaNFePlanoContasFinanceiro(int AEmpresa) const {
  return read_per_company("PlanoContasFinanceiro", AEmpresa);
}

void TUsuario::SetImportaNFePlanoContasFinanceiro(int AEmpresa, int AValue) {
  write_integer(kSecaoImportaNFe, "PlanoContasFinanceiro" + padded_code(AEmpresa), AValue);
}

bool TUsuario::GetImportaNFeValorVendaZero(int AEmpresa) const {
  // The per-company booleans keep the same defaults as the TSystem settings of the same name, so a
  // missing key here reads as true.
  return read_bool(kSecaoImportaNFe, "ValorVendaZero" + padded_code(AEmpresa), true);
}

void TUsuario::SetImportaNFeValorVendaZero(int AEmpresa, bool AValue) {
  write_bool(kSecaoImportaNFe, "ValorVendaZero" + padded_code(AEmpresa), AValue);
}

bool TUsuario::GetImportaNFeFinalizarAoConcluir(int AEmpresa) const {
  return read_bool(kSecaoImportaNFe, "FinalizarAoConcluir" + padded_code(AEmpresa), true);
}

void TUsuario::SetImportaNFeFinalizarAoConcluir(int AEmpresa, bool AValue) {
  write_bool(kSecaoImportaNFe, "FinalizarAoConcluir" + padded_code(AEmpresa), AValue);
}

bool TUsuario::GetImportaNFeAtualizaCBarra(int AEmpresa) const {
  return read_bool(kSecaoImportaNFe, "AtualizaCBarra" + padded_code(AEmpresa), false);
}

void TUsuario::SetImportaNFeAtualizaCBarra(int AEmpresa, bool AValue) {
  write_bool(kSecaoImportaNFe, "AtualizaCBarra" + padded_code(AEmpresa), AValue);
}

bool TUsuario::GetImportaNFeCadastroAutomaticoProduto(int AEmpresa) const {
  return read_bool(kSecaoImportaNFe, "CadastroAutomaticoProduto" + padded_code(AEmpresa), false);
}

void TUsuario::SetImportaNFeCadastroAutomaticoProduto(int AEmpresa, bool AValue) {
  write_bool(kSecaoImportaNFe, "CadastroAutomaticoProduto" + padded_code(AEmpresa), AValue);
}

bool TUsuario::GetBloqueiaCopiaGrid(UserDatabase& ADatabase) const {
  // The query runs on every call, with no caching. Failures throw from query_first_field.
  const std::optional<std::string> field =
      ADatabase.query_first_field(kSQLBloqueiaCopiaGrid, GetUsuarioCodigo());
  // True only when the field parses to exactly 1. No row, NULL, "0", "2" or text parse_integer
  // gives no value for all yield false.
  return field && parse_integer(*field) == 1;
}

bool TUsuario::GetExibeHistoricoVenda(UserDatabase& ADatabase) const {
  const std::optional<std::string> field =
      ADatabase.query_first_field(kSQLExibeHistoricoVenda, GetUsuarioCodigo());
  // This uses the same rule as GetBloqueiaCopiaGrid, applied to the exibe_historico_venda column.
  return field && parse_integer(*field) == 1;
}

}  // namespace lumetra
