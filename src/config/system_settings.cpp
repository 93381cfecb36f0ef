// system_settings.cpp: the keys of section "Sistema" and the profile list.
#include "config/system_settings.h"

#include <algorithm>
#include <cstdlib>

#include "common/program_file.h"
#include "config/deployment.h"
#include "config/installation_format.h"
#include "platform/case_fold.h"

namespace lumetra {

// TSystem keeps no copy of the file's contents; every getter and setter below goes through IniFile
// on each call, and the only members of its own are FTelaPedido and FServerRegistro.
TSystem::TSystem(std::filesystem::path AFileName) : IniFile(std::move(AFileName)) {}

std::vector<std::string> TSystem::ConnectionNameList() const {
  // Section names come back as stored, and profiles are every section except the system one.
  std::vector<std::string> names = read_sections();
  // find_if stops at the first match, so only one system section is dropped. A second section
  // spelled, for example, "SISTEMA" stays in the list and is treated as a profile.
  const auto sistema = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return same_name(name, kSecaoSistema);
  });
  if (sistema != names.end()) names.erase(sistema);
  return names;
}

bool TSystem::FindConnection(std::string_view AName) const {
  // The section list is rebuilt from the file on every call. The system section was already
  // removed there, so asking for "Sistema" answers false.
  const std::vector<std::string> names = ConnectionNameList();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return same_name(name, AName); });
}

// The name goes straight to erase_section, with no test here against kSecaoSistema or against
// ConnectionNameList.
void TSystem::RemoveConnection(std::string_view AName) { erase_section(AName); }

std::string TSystem::GetServerRegistro() {
  // The file value replaces whatever SetServerRegistro stored in FServerRegistro, so a value set
  // in memory lasts only until the next call to this getter.
  FServerRegistro = read_string(kSecaoSistema, "Server", kDefaultServerRegistro);
  // Only a key stored with empty text reaches this branch, because a missing key already came back
  // as the default. If the write below throws, FServerRegistro is left holding that empty text.
  if (FServerRegistro.empty()) {
    write_string(kSecaoSistema, "Server", kDefaultServerRegistro);
    FServerRegistro = kDefaultServerRegistro;
  }
  return FServerRegistro;
}

// Nothing here touches the file, and GetServerRegistro overwrites this member from the file before
// returning it.
void TSystem::SetServerRegistro(std::string_view AValue) { FServerRegistro = AValue; }

std::string TSystem::GetServer_HTTP() {
  const std::string value = read_string(kSecaoSistema, "Server_HTTP", kDefaultServerHTTP);
  // The check is an exact, case-sensitive text match against each entry of kRetiredServerHTTP. A
  // retired address written with other letter case or an extra trailing character is returned
  // unchanged.
  for (std::string_view retired : kRetiredServerHTTP) {
    if (value == retired) {
      // This rewrite happens inside a getter, so reading the address can throw when the file is
      // not writable.
      write_string(kSecaoSistema, "Server_HTTP", kDefaultServerHTTP);
      return std::string(kDefaultServerHTTP);
    }
  }
  return value;
}

void TSystem::SetServer_HTTP(std::string_view AValue) {
  write_string(kSecaoSistema, "Server_HTTP", AValue);
}

std::string TSystem::GetPathBackup() const {
  // The default is rebuilt from the executable's location on every call, with "/" as the
  // separator. For a program at /opt/app/bin/prog the default is "/opt/app/bin/backup/". A stored
  // PathBackup is returned as written, with no trailing separator added.
  const std::string program_folder = executable_path().parent_path().string() + "/";
  return read_string(kSecaoSistema, "PathBackup", program_folder + "backup/");
}

void TSystem::SetPathBackup(std::string_view AValue) {
  write_string(kSecaoSistema, "PathBackup", AValue);
}

int TSystem::GetBackupsMantidos() const {
  const int value = read_integer(kSecaoSistema, "BackupsMantidos", kDefaultBackupsMantidos);
  // Worked cases: BackupsMantidos=3 reads as 3, while =0, =-2 or a missing key all read as
  // kDefaultBackupsMantidos (7).
  return value >= 1 ? value : kDefaultBackupsMantidos;
}

void TSystem::SetBackupsMantidos(int AValue) {
  // The value is written unchecked, so storing 0 is possible and reads back as the default.
  write_integer(kSecaoSistema, "BackupsMantidos", AValue);
}

std::string TSystem::GetCABundle() const {
  std::string value = read_string(kSecaoSistema, "CABundle", "");
  // The environment is consulted only when the file gives empty text; any non-empty value in the
  // file wins over the variable.
  if (value.empty()) {
    const char* variable = std::getenv(kCABundleVariable);
    // getenv's pointer is copied into the string at once. A variable that is set but empty still
    // yields an empty result.
    if (variable != nullptr) value = variable;
  }
  return value;
}

void TSystem::SetCABundle(std::string_view AValue) {
  write_string(kSecaoSistema, "CABundle", AValue);
}

// No setter exists in this class, so the key can only be changed by editing the file.
bool TSystem::GetLog() const { return read_bool(kSecaoSistema, "Log", false); }

bool TSystem::GetConexaoRemota() {
  // Reading can add the key to the file, so this getter may throw on a read-only file.
  if (!value_exists(kSecaoSistema, "ConexaoRemota"))
    write_bool(kSecaoSistema, "ConexaoRemota", false);
  // The value is read back from the file even right after the write, rather than returning the
  // false just written.
  return read_bool(kSecaoSistema, "ConexaoRemota", false);
}

void TSystem::SetConexaoRemota(bool AValue) { write_bool(kSecaoSistema, "ConexaoRemota", AValue); }

double TSystem::GetEstoqueEtiquetaValorSugeridoValor() const {
  // The amount is kept as text and converted by parse_currency, paired with format_currency in the
  // setter, so this pair alone decides the number format. Any text parse_currency gives no value
  // for reads as 0.0.
  const std::string text = read_string(kSecaoSistema, "EstoqueEtiquetaValorSugeridoValor", "");
  return parse_currency(text).value_or(0.0);
}

void TSystem::SetEstoqueEtiquetaValorSugeridoValor(double AValue) {
  // The setter writes the format_currency text, so a value round-trips through the same pair the
  // getter uses.
  write_string(kSecaoSistema, "EstoqueEtiquetaValorSugeridoValor", format_currency(AValue));
}

int TSystem::read_positive_or_minus_one(std::string_view key) const {
  // -1 is passed as the default, so a missing key, a stored 0 and any negative number all come out
  // as -1. For example, "5" reads as 5 and "0" as -1.
  const int value = read_integer(kSecaoSistema, key, -1);
  return value > 0 ? value : -1;
}

int TSystem::GetImportaNFeTipoMov() const {
  // The key differs from the property name, and SetImportaNFeTipoMov writes to the same
  // "UltimoTipoMovImportacao" key.
  return read_positive_or_minus_one("UltimoTipoMovImportacao");
}

void TSystem::SetImportaNFeTipoMov(int AValue) {
  // Setters write any value. A stored 0 or negative number later reads back as -1, not as what was
  // written.
  write_integer(kSecaoSistema, "UltimoTipoMovImportacao", AValue);
}

int TSystem::GetImportaNFeCarteira() const {
  // The remaining ImportaNFe integer settings use the property name itself as the key and share
  // the same -1 rule.
  return read_positive_or_minus_one("ImportaNFeCarteira");
}

void TSystem::SetImportaNFeCarteira(int AValue) {
  write_integer(kSecaoSistema, "ImportaNFeCarteira", AValue);
}

int TSystem::GetImportaNFeCondicaoPagamento() const {
  return read_positive_or_minus_one("ImportaNFeCondicaoPagamento");
}

void TSystem::SetImportaNFeCondicaoPagamento(int AValue) {
  write_integer(kSecaoSistema, "ImportaNFeCondicaoPagamento", AValue);
}

int TSystem::GetImportaNFeSerieNF() const {
  return read_positive_or_minus_one("ImportaNFeSerieNF");
}

void TSystem::SetImportaNFeSerieNF(int AValue) {
  write_integer(kSecaoSistema, "ImportaNFeSerieNF", AValue);
}

int TSystem::GetImportaNFeCadastroConsumidor() const {
  return read_positive_or_minus_one("ImportaNFeCadastroConsumidor");
}

void TSystem::SetImportaNFeCadastroConsumidor(int AValue) {
  write_integer(kSecaoSistema, "ImportaNFeCadastroConsumidor", AValue);
}

std::string TSystem::GetConexaoAjusteRetorno() const {
  // Each text getter from here on passes an empty default, so a missing key and a key stored as
  // empty text read alike.
  return read_string(kSecaoSistema, "ConexaoAjusteRetorno", "");
}

void TSystem::SetConexaoAjusteRetorno(std::string_view AValue) {
  write_string(kSecaoSistema, "ConexaoAjusteRetorno", AValue);
}

std::string TSystem::GetPathVersaoBin() const {
  return read_string(kSecaoSistema, "PathVersaoBin", "");
}

void TSystem::SetPathVersaoBin(std::string_view AValue) {
  write_string(kSecaoSistema, "PathVersaoBin", AValue);
}

std::string TSystem::GetPathVersaoWeb() const {
  return read_string(kSecaoSistema, "PathVersaoWeb", "");
}

void TSystem::SetPathVersaoWeb(std::string_view AValue) {
  write_string(kSecaoSistema, "PathVersaoWeb", AValue);
}

std::string TSystem::GetPathImportaXMLNFe() const {
  return read_string(kSecaoSistema, "PathImportaXMLNFe", "");
}

void TSystem::SetPathImportaXMLNFe(std::string_view AValue) {
  write_string(kSecaoSistema, "PathImportaXMLNFe", AValue);
}

std::string TSystem::GetPathImportaNCM() const {
  return read_string(kSecaoSistema, "PathImportaNCM", "");
}

void TSystem::SetPathImportaNCM(std::string_view AValue) {
  write_string(kSecaoSistema, "PathImportaNCM", AValue);
}

std::string TSystem::GetPathEDIExportar() const {
  return read_string(kSecaoSistema, "PathEDIExportar", "");
}

void TSystem::SetPathEDIExportar(std::string_view AValue) {
  write_string(kSecaoSistema, "PathEDIExportar", AValue);
}

std::string TSystem::GetBalancaExportarNome() const {
  return read_string(kSecaoSistema, "BalancaExportarNome", "");
}

void TSystem::SetBalancaExportarNome(std::string_view AValue) {
  write_string(kSecaoSistema, "BalancaExportarNome", AValue);
}

std::string TSystem::GetBalancaExportarNomeSetor() const {
  return read_string(kSecaoSistema, "BalancaExportarNomeSetor", "");
}

void TSystem::SetBalancaExportarNomeSetor(std::string_view AValue) {
  write_string(kSecaoSistema, "BalancaExportarNomeSetor", AValue);
}

std::string TSystem::GetPathSchemasNFe() const {
  return read_string(kSecaoSistema, "PathSchemasNFe", "");
}

void TSystem::SetPathSchemasNFe(std::string_view AValue) {
  write_string(kSecaoSistema, "PathSchemasNFe", AValue);
}

std::string TSystem::GetPathSchemasNFSe() const {
  return read_string(kSecaoSistema, "PathSchemasNFSe", "");
}

void TSystem::SetPathSchemasNFSe(std::string_view AValue) {
  write_string(kSecaoSistema, "PathSchemasNFSe", AValue);
}

std::string TSystem::GetPathSchemasCTe() const {
  return read_string(kSecaoSistema, "PathSchemasCTe", "");
}

void TSystem::SetPathSchemasCTe(std::string_view AValue) {
  write_string(kSecaoSistema, "PathSchemasCTe", AValue);
}

std::string TSystem::GetPathSchemasMDFe() const {
  return read_string(kSecaoSistema, "PathSchemasMDFe", "");
}

void TSystem::SetPathSchemasMDFe(std::string_view AValue) {
  write_string(kSecaoSistema, "PathSchemasMDFe", AValue);
}

std::string TSystem::GetPathSchemasIni() const {
  return read_string(kSecaoSistema, "PathSchemasIni", "");
}

void TSystem::SetPathSchemasIni(std::string_view AValue) {
  write_string(kSecaoSistema, "PathSchemasIni", AValue);
}

std::string TSystem::GetPathExportQuestor() const {
  // The getter and its setter must name the same key. The text keys from here on spell "Exportar",
  // so renaming one side alone would split the setting in two.
  return read_string(kSecaoSistema, "PathExportarQuestor", "");
}

void TSystem::SetPathExportQuestor(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarQuestor", AValue);
}

std::string TSystem::GetPathExportQuestorLctoCtb() const {
  return read_string(kSecaoSistema, "PathExportarQuestorLctoCtb", "");
}

void TSystem::SetPathExportQuestorLctoCtb(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarQuestorLctoCtb", AValue);
}

std::string TSystem::GetPathExportSped() const {
  return read_string(kSecaoSistema, "PathExportarSped", "");
}

void TSystem::SetPathExportSped(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarSped", AValue);
}

std::string TSystem::GetPathExportCTXML() const {
  return read_string(kSecaoSistema, "PathExportarCTXML", "");
}

void TSystem::SetPathExportCTXML(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarCTXML", AValue);
}

std::string TSystem::GetPathExportNFeXML() const {
  return read_string(kSecaoSistema, "PathExportarNFeXML", "");
}

void TSystem::SetPathExportNFeXML(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarNFeXML", AValue);
}

std::string TSystem::GetPathExportNFSeXML() const {
  return read_string(kSecaoSistema, "PathExportarNFSeXML", "");
}

void TSystem::SetPathExportNFSeXML(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarNFSeXML", AValue);
}

std::string TSystem::GetPathExportBalanca() const {
  return read_string(kSecaoSistema, "PathExportarBalanca", "");
}

void TSystem::SetPathExportBalanca(std::string_view AValue) {
  write_string(kSecaoSistema, "PathExportarBalanca", AValue);
}

// A missing key reads as false for this boolean and those that follow, up to the default-true
// group.
bool TSystem::GetFTPPassive() const { return read_bool(kSecaoSistema, "FTPPassive", false); }

void TSystem::SetFTPPassive(bool AValue) { write_bool(kSecaoSistema, "FTPPassive", AValue); }

bool TSystem::GetImportaNFeExcluirAposImportar() const {
  return read_bool(kSecaoSistema, "ImportaNFeExcluirAposImportar", false);
}

void TSystem::SetImportaNFeExcluirAposImportar(bool AValue) {
  write_bool(kSecaoSistema, "ImportaNFeExcluirAposImportar", AValue);
}

bool TSystem::GetImportaNFeAtualizaCBarra() const {
  return read_bool(kSecaoSistema, "ImportaNFeAtualizaCBarra", false);
}

void TSystem::SetImportaNFeAtualizaCBarra(bool AValue) {
  write_bool(kSecaoSistema, "ImportaNFeAtualizaCBarra", AValue);
}

bool TSystem::GetImportaNFeCadastroAutomaticoProduto() const {
  return read_bool(kSecaoSistema, "ImportaNFeCadastroAutomaticoProduto", false);
}

void TSystem::SetImportaNFeCadastroAutomaticoProduto(bool AValue) {
  write_bool(kSecaoSistema, "ImportaNFeCadastroAutomaticoProduto", AValue);
}

bool TSystem::GetItemConsultaPesquisaReferencia() const {
  return read_bool(kSecaoSistema, "ItemConsultaPesquisaReferencia", false);
}

void TSystem::SetItemConsultaPesquisaReferencia(bool AValue) {
  write_bool(kSecaoSistema, "ItemConsultaPesquisaReferencia", AValue);
}

bool TSystem::GetEstoqueEtiquetaPreencheCusto() const {
  return read_bool(kSecaoSistema, "EstoqueEtiquetaPreencheCusto", false);
}

void TSystem::SetEstoqueEtiquetaPreencheCusto(bool AValue) {
  write_bool(kSecaoSistema, "EstoqueEtiquetaPreencheCusto", AValue);
}

bool TSystem::GetEstoqueEtiquetaValorSugerido() const {
  return read_bool(kSecaoSistema, "EstoqueEtiquetaValorSugerido", false);
}

void TSystem::SetEstoqueEtiquetaValorSugerido(bool AValue) {
  write_bool(kSecaoSistema, "EstoqueEtiquetaValorSugerido", AValue);
}

bool TSystem::GetBoletoImportaCartorio() const {
  return read_bool(kSecaoSistema, "BoletoImportaCartorio", false);
}

void TSystem::SetBoletoImportaCartorio(bool AValue) {
  write_bool(kSecaoSistema, "BoletoImportaCartorio", AValue);
}

bool TSystem::GetNFSeExportCompacta() const {
  // This group defaults to true, so only an explicit false stored in the file turns the option
  // off.
  return read_bool(kSecaoSistema, "NFSeExportCompacta", true);
}

void TSystem::SetNFSeExportCompacta(bool AValue) {
  write_bool(kSecaoSistema, "NFSeExportCompacta", AValue);
}

bool TSystem::GetNFSeExportRemove() const {
  return read_bool(kSecaoSistema, "NFSeExportRemove", true);
}

void TSystem::SetNFSeExportRemove(bool AValue) {
  write_bool(kSecaoSistema, "NFSeExportRemove", AValue);
}

bool TSystem::GetImportaNFeValorVendaZero() const {
  return read_bool(kSecaoSistema, "ImportaNFeValorVendaZero", true);
}

void TSystem::SetImportaNFeValorVendaZero(bool AValue) {
  write_bool(kSecaoSistema, "ImportaNFeValorVendaZero", AValue);
}

bool TSystem::GetImportaNFeFinalizarAoConcluir() const {
  return read_bool(kSecaoSistema, "ImportaNFeFinalizarAoConcluir", true);
}

void TSystem::SetImportaNFeFinalizarAoConcluir(bool AValue) {
  write_bool(kSecaoSistema, "ImportaNFeFinalizarAoConcluir", AValue);
}

int TSystem::GetImportaNFePlanoContasFinanceiro() const {
  // Integers here are returned as stored, negative numbers included, with no clamping. A missing
  // key reads as 0.
  return read_integer(kSecaoSistema, "ImportaNFePlanoContasFinanceiro", 0);
}

void TSystem::SetImportaNFePlanoContasFinanceiro(int AValue) {
  write_integer(kSecaoSistema, "ImportaNFePlanoContasFinanceiro", AValue);
}

// SeqMigration has no range check either way, so the setter can move it backwards as well as
// forwards.
int TSystem::GetSeqMigration() const { return read_integer(kSecaoSistema, "SeqMigration", 0); }

void TSystem::SetSeqMigration(int AValue) { write_integer(kSecaoSistema, "SeqMigration", AValue); }

int TSystem::GetBoletoPlanoContasDespesa() const {
  return read_integer(kSecaoSistema, "BoletoPlanoContasDespesa", 0);
}

void TSystem::SetBoletoPlanoContasDespesa(int AValue) {
  write_integer(kSecaoSistema, "BoletoPlanoContasDespesa", AValue);
}

int TSystem::GetBoletoPessoaDespesa() const {
  return read_integer(kSecaoSistema, "BoletoPessoaDespesa", 0);
}

void TSystem::SetBoletoPessoaDespesa(int AValue) {
  write_integer(kSecaoSistema, "BoletoPessoaDespesa", AValue);
}

int TSystem::GetBalancaExportarModelo() const {
  return read_integer(kSecaoSistema, "BalancaExportarModelo", 0);
}

void TSystem::SetBalancaExportarModelo(int AValue) {
  write_integer(kSecaoSistema, "BalancaExportarModelo", AValue);
}

int TSystem::GetBalancaExportarCodigoSetor() const {
  // This is the one integer whose missing key reads as 1 rather than 0.
  return read_integer(kSecaoSistema, "BalancaExportarCodigoSetor", 1);
}

void TSystem::SetBalancaExportarCodigoSetor(int AValue) {
  // Any integer is written, including 0, which then reads back as 0 and not as the default 1.
  write_integer(kSecaoSistema, "BalancaExportarCodigoSetor", AValue);
}

}  // namespace lumetra
