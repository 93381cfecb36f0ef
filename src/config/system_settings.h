// system_settings.h: TSystem, the section "Sistema" of Quelmar.ini (system-wide settings shared
// with the Quelmar programs) and the list of connection profiles, which are all the other
// sections. Every read and write goes to the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace lumetra {

inline constexpr std::string_view kSecaoSistema = "Sistema";
inline constexpr int kDefaultBackupsMantidos = 7;

class TSystem : public IniFile {
 public:
  explicit TSystem(std::filesystem::path AFileName);

  // Setters throw lumetra::Error "Unable to write to <path>" when the file cannot be written;
  // so do the getters documented as writing.

  // Profile names in file order, without the first section named "Sistema" in any case.
  std::vector<std::string> ConnectionNameList() const;
  // True when a profile of that name exists, letter case ignored.
  bool FindConnection(std::string_view AName) const;
  // Erases the profile's section with all its keys; nothing else is touched.
  void RemoveConnection(std::string_view AName);

  // Key "Server", default kDefaultServerRegistro. A key present but empty gets the default
  // written into it; a missing key reads as the default and is left missing.
  std::string GetServerRegistro();
  // Changes only the value remembered from the last read; the file is untouched.
  void SetServerRegistro(std::string_view AValue);
  // Key "Server_HTTP", default kDefaultServerHTTP; a retired address is replaced by the default
  // in the file and read as the default.
  std::string GetServer_HTTP();
  void SetServer_HTTP(std::string_view AValue);
  // Key "PathBackup", default the program file's folder followed by "backup/".
  std::string GetPathBackup() const;
  void SetPathBackup(std::string_view AValue);
  // Key "BackupsMantidos": how many of the newest backups are kept when old ones are removed;
  // kDefaultBackupsMantidos when the key is missing, not a number or below 1.
  int GetBackupsMantidos() const;
  void SetBackupsMantidos(int AValue);
  // Key "CABundle": an extra trusted CA file for the update server; when the key is missing or
  // empty, the environment variable LUMETRA_CA_BUNDLE; else empty.
  std::string GetCABundle() const;
  void SetCABundle(std::string_view AValue);
  bool GetLog() const;  // key "Log", read-only
  // Key "ConexaoRemota", default false; the key is added as "0" when the section lacks it.
  bool GetConexaoRemota();
  void SetConexaoRemota(bool AValue);

  // Read as -1 when missing or stored as 0 or less.
  int GetImportaNFeTipoMov() const;  // key "UltimoTipoMovImportacao"
  void SetImportaNFeTipoMov(int AValue);
  int GetImportaNFeCarteira() const;
  void SetImportaNFeCarteira(int AValue);
  int GetImportaNFeCondicaoPagamento() const;
  void SetImportaNFeCondicaoPagamento(int AValue);
  int GetImportaNFeSerieNF() const;
  void SetImportaNFeSerieNF(int AValue);
  int GetImportaNFeCadastroConsumidor() const;
  void SetImportaNFeCadastroConsumidor(int AValue);

  // Decimal text with a decimal comma whatever the session's locale; default 0, also for a
  // text that is not such a number.
  double GetEstoqueEtiquetaValorSugeridoValor() const;
  void SetEstoqueEtiquetaValorSugeridoValor(double AValue);

  // Held in memory only.
  int GetTelaPedido() const { return FTelaPedido; }
  void SetTelaPedido(int AValue) { FTelaPedido = AValue; }

  // Texts, default empty, key = property name.
  std::string GetConexaoAjusteRetorno() const;
  void SetConexaoAjusteRetorno(std::string_view AValue);
  std::string GetPathVersaoBin() const;
  void SetPathVersaoBin(std::string_view AValue);
  std::string GetPathVersaoWeb() const;
  void SetPathVersaoWeb(std::string_view AValue);
  std::string GetPathImportaXMLNFe() const;
  void SetPathImportaXMLNFe(std::string_view AValue);
  std::string GetPathImportaNCM() const;
  void SetPathImportaNCM(std::string_view AValue);
  std::string GetPathEDIExportar() const;
  void SetPathEDIExportar(std::string_view AValue);
  std::string GetBalancaExportarNome() const;
  void SetBalancaExportarNome(std::string_view AValue);
  std::string GetBalancaExportarNomeSetor() const;
  void SetBalancaExportarNomeSetor(std::string_view AValue);
  std::string GetPathSchemasNFe() const;
  void SetPathSchemasNFe(std::string_view AValue);
  std::string GetPathSchemasNFSe() const;
  void SetPathSchemasNFSe(std::string_view AValue);
  std::string GetPathSchemasCTe() const;
  void SetPathSchemasCTe(std::string_view AValue);
  std::string GetPathSchemasMDFe() const;
  void SetPathSchemasMDFe(std::string_view AValue);
  std::string GetPathSchemasIni() const;
  void SetPathSchemasIni(std::string_view AValue);

  // Texts, default empty, whose keys say "Exportar" where the name says "Export".
  std::string GetPathExportQuestor() const;
  void SetPathExportQuestor(std::string_view AValue);
  std::string GetPathExportQuestorLctoCtb() const;
  void SetPathExportQuestorLctoCtb(std::string_view AValue);
  std::string GetPathExportSped() const;
  void SetPathExportSped(std::string_view AValue);
  std::string GetPathExportCTXML() const;
  void SetPathExportCTXML(std::string_view AValue);
  std::string GetPathExportNFeXML() const;
  void SetPathExportNFeXML(std::string_view AValue);
  std::string GetPathExportNFSeXML() const;
  void SetPathExportNFSeXML(std::string_view AValue);
  std::string GetPathExportBalanca() const;
  void SetPathExportBalanca(std::string_view AValue);

  // Booleans, default false.
  bool GetFTPPassive() const;
  void SetFTPPassive(bool AValue);
  bool GetImportaNFeExcluirAposImportar() const;
  void SetImportaNFeExcluirAposImportar(bool AValue);
  bool GetImportaNFeAtualizaCBarra() const;
  void SetImportaNFeAtualizaCBarra(bool AValue);
  bool GetImportaNFeCadastroAutomaticoProduto() const;
  void SetImportaNFeCadastroAutomaticoProduto(bool AValue);
  bool GetItemConsultaPesquisaReferencia() const;
  void SetItemConsultaPesquisaReferencia(bool AValue);
  bool GetEstoqueEtiquetaPreencheCusto() const;
  void SetEstoqueEtiquetaPreencheCusto(bool AValue);
  bool GetEstoqueEtiquetaValorSugerido() const;
  void SetEstoqueEtiquetaValorSugerido(bool AValue);
  bool GetBoletoImportaCartorio() const;
  void SetBoletoImportaCartorio(bool AValue);

  // Booleans, default true.
  bool GetNFSeExportCompacta() const;
  void SetNFSeExportCompacta(bool AValue);
  bool GetNFSeExportRemove() const;
  void SetNFSeExportRemove(bool AValue);
  bool GetImportaNFeValorVendaZero() const;
  void SetImportaNFeValorVendaZero(bool AValue);
  bool GetImportaNFeFinalizarAoConcluir() const;
  void SetImportaNFeFinalizarAoConcluir(bool AValue);

  // Integers, default 0 (BalancaExportarCodigoSetor: 1).
  int GetImportaNFePlanoContasFinanceiro() const;
  void SetImportaNFePlanoContasFinanceiro(int AValue);
  int GetSeqMigration() const;
  void SetSeqMigration(int AValue);
  int GetBoletoPlanoContasDespesa() const;
  void SetBoletoPlanoContasDespesa(int AValue);
  int GetBoletoPessoaDespesa() const;
  void SetBoletoPessoaDespesa(int AValue);
  int GetBalancaExportarModelo() const;
  void SetBalancaExportarModelo(int AValue);
  int GetBalancaExportarCodigoSetor() const;
  void SetBalancaExportarCodigoSetor(int AValue);

 private:
  // Read as -1 when missing or stored as 0 or less.
  int read_positive_or_minus_one(std::string_view key) const;

  int FTelaPedido = 0;
  std::string FServerRegistro;
};

}  // namespace lumetra
