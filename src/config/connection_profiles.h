// connection_profiles.h: TConexao, the connection profiles of Quelmar.ini. A profile is a
// section named after it; it describes the data server (no prefix), the control server
// (Controle...) and the Registro and Versao servers. Every property is indexed by the profile
// name, used unchanged as the section name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace lumetra {

// The user, password and protocol of every group are fixed and never read from the file.
inline constexpr std::string_view kUsuarioFixo = "root";
inline constexpr std::string_view kProtocoloFixo = "MariaDB-10";

class TConexao : public IniFile {
 public:
  explicit TConexao(std::filesystem::path AFileName);

  // Getters never fail and never create anything: a profile without a section reads as
  // empty texts, 0 and false (and the fixed values). Setters write one key, creating the
  // section (and the file) when missing; they throw lumetra::Error "Unable to write to <path>"
  // when the file cannot be written.

  // Data server.
  std::string GetServidor(std::string_view Conexao) const;  // key "Servidor"
  void SetServidor(std::string_view Conexao, std::string_view AValue);
  std::string GetBancoDados(std::string_view Conexao) const;  // key "Alias"
  void SetBancoDados(std::string_view Conexao, std::string_view AValue);
  int GetPorta(std::string_view Conexao) const;  // key "Porta"; 0: the driver's default port
  void SetPorta(std::string_view Conexao, int AValue);
  std::string GetUsuario(std::string_view Conexao) const;    // "root"
  std::string GetSenha(std::string_view Conexao) const;      // the fixed password
  std::string GetProtocolo(std::string_view Conexao) const;  // "MariaDB-10"
  bool GetLog(std::string_view Conexao) const;               // key "Log"
  void SetLog(std::string_view Conexao, bool AValue);
  std::string GetLibraryLocation(std::string_view Conexao) const;  // key "LibraryLocation"

  // Control server.
  bool GetControle(std::string_view Conexao) const;  // key "Controle"
  void SetControle(std::string_view Conexao, bool AValue);
  std::string GetControleNome(std::string_view Conexao) const;  // key "ControleNome"
  void SetControleNome(std::string_view Conexao, std::string_view AValue);
  std::string GetControleServidor(std::string_view Conexao) const;  // key "ControleServidor"
  void SetControleServidor(std::string_view Conexao, std::string_view AValue);
  std::string GetControleBancoDados(std::string_view Conexao) const;  // key "ControleAlias"
  void SetControleBancoDados(std::string_view Conexao, std::string_view AValue);
  int GetControlePorta(std::string_view Conexao) const;  // key "ControlePorta"
  void SetControlePorta(std::string_view Conexao, int AValue);
  std::string GetControleUsuario(std::string_view Conexao) const;
  std::string GetControleSenha(std::string_view Conexao) const;
  std::string GetControleProtocolo(std::string_view Conexao) const;
  std::string GetControleLibraryLocation(std::string_view Conexao) const;

  // Registro server.
  bool GetRegistro(std::string_view Conexao) const;  // key "Registro"
  void SetRegistro(std::string_view Conexao, bool AValue);
  std::string GetRegistroServidor(std::string_view Conexao) const;  // key "RegistroServidor"
  void SetRegistroServidor(std::string_view Conexao, std::string_view AValue);
  std::string GetRegistroBancoDados(std::string_view Conexao) const;  // key "RegistroAlias"
  void SetRegistroBancoDados(std::string_view Conexao, std::string_view AValue);
  int GetRegistroPorta(std::string_view Conexao) const;  // key "RegistroPorta"
  void SetRegistroPorta(std::string_view Conexao, int AValue);
  std::string GetRegistroUsuario(std::string_view Conexao) const;
  std::string GetRegistroSenha(std::string_view Conexao) const;
  std::string GetRegistroProtocolo(std::string_view Conexao) const;
  std::string GetRegistroLibraryLocation(std::string_view Conexao) const;

  // Versao server.
  bool GetVersao(std::string_view Conexao) const;  // key "Versao"
  void SetVersao(std::string_view Conexao, bool AValue);
  std::string GetVersaoServidor(std::string_view Conexao) const;  // key "VersaoServidor"
  void SetVersaoServidor(std::string_view Conexao, std::string_view AValue);
  std::string GetVersaoBancoDados(std::string_view Conexao) const;  // key "VersaoAlias"
  void SetVersaoBancoDados(std::string_view Conexao, std::string_view AValue);
  int GetVersaoPorta(std::string_view Conexao) const;  // key "VersaoPorta"
  void SetVersaoPorta(std::string_view Conexao, int AValue);
  std::string GetVersaoUsuario(std::string_view Conexao) const;
  std::string GetVersaoSenha(std::string_view Conexao) const;
  std::string GetVersaoProtocolo(std::string_view Conexao) const;
  std::string GetVersaoLibraryLocation(std::string_view Conexao) const;
};

}  // namespace lumetra
