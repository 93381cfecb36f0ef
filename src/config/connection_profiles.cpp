// connection_profiles.cpp: each property of a profile is one key of its section.
#include "config/connection_profiles.h"

#include "common/scramble.h"
#include "config/deployment.h"

namespace lumetra {
namespace {

// Decodes kSenhaFixaCifrada with DecodeText on every call rather than keeping the plain text
// anywhere. Every Senha getter of the four groups goes through here, so they all return the same
// password.
std::string senha_fixa() { return DecodeText(kSenhaFixaCifrada); }

}  // namespace

// The whole file is one IniFile. Each getter and setter below passes the profile name straight
// through as the section, so two profiles never share keys.
TConexao::TConexao(std::filesystem::path AFileName) : IniFile(std::move(AFileName)) {}

// Reads the section's key through IniFile. An absent section or key gives the empty default given
// here.
std::string TConexao::GetServidor(std::string_view Conexao) const {
  return read_string(Conexao, "Servidor", "");
}

void TConexao::SetServidor(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "Servidor", AValue);
}

// The key name "Alias" differs from the method name. Renaming either side would stop existing
// files from being read.
std::string TConexao::GetBancoDados(std::string_view Conexao) const {
  return read_string(Conexao, "Alias", "");
}

void TConexao::SetBancoDados(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "Alias", AValue);
}

// The default 0 given here is what an absent Porta key reads as.
int TConexao::GetPorta(std::string_view Conexao) const { return read_integer(Conexao, "Porta", 0); }

void TConexao::SetPorta(std::string_view Conexao, int AValue) {
  write_integer(Conexao, "Porta", AValue);
}

// The profile argument is unnamed and ignored: the same user comes back for every profile, and no
// key is ever read.
std::string TConexao::GetUsuario(std::string_view) const { return std::string(kUsuarioFixo); }

std::string TConexao::GetSenha(std::string_view) const { return senha_fixa(); }

std::string TConexao::GetProtocolo(std::string_view) const { return std::string(kProtocoloFixo); }

// An absent key reads as false.
bool TConexao::GetLog(std::string_view Conexao) const { return read_bool(Conexao, "Log", false); }

void TConexao::SetLog(std::string_view Conexao, bool AValue) { write_bool(Conexao, "Log", AValue); }

// Read-only: no setter writes LibraryLocation, so it only changes by editing the file.
std::string TConexao::GetLibraryLocation(std::string_view Conexao) const {
  return read_string(Conexao, "LibraryLocation", "");
}

// Same pattern as the data server, with every key prefixed "Controle". An absent key reads as
// false.
bool TConexao::GetControle(std::string_view Conexao) const {
  return read_bool(Conexao, "Controle", false);
}

void TConexao::SetControle(std::string_view Conexao, bool AValue) {
  write_bool(Conexao, "Controle", AValue);
}

// ControleNome exists only for the control group; Registro and Versao have no Nome key.
std::string TConexao::GetControleNome(std::string_view Conexao) const {
  return read_string(Conexao, "ControleNome", "");
}

void TConexao::SetControleNome(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "ControleNome", AValue);
}

std::string TConexao::GetControleServidor(std::string_view Conexao) const {
  return read_string(Conexao, "ControleServidor", "");
}

void TConexao::SetControleServidor(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "ControleServidor", AValue);
}

// As with the data server, the database name lives under an "...Alias" key.
std::string TConexao::GetControleBancoDados(std::string_view Conexao) const {
  return read_string(Conexao, "ControleAlias", "");
}

void TConexao::SetControleBancoDados(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "ControleAlias", AValue);
}

int TConexao::GetControlePorta(std::string_view Conexao) const {
  return read_integer(Conexao, "ControlePorta", 0);
}

void TConexao::SetControlePorta(std::string_view Conexao, int AValue) {
  write_integer(Conexao, "ControlePorta", AValue);
}

// Like GetUsuario, it ignores the profile, so the control server always gets the same user.
std::string TConexao::GetControleUsuario(std::string_view) const {
  return std::string(kUsuarioFixo);
}

// The same password as the data server, decoded afresh.
std::string TConexao::GetControleSenha(std::string_view) const { return senha_fixa(); }

std::string TConexao::GetControleProtocolo(std::string_view) const {
  return std::string(kProtocoloFixo);
}

std::string TConexao::GetControleLibraryLocation(std::string_view Conexao) const {
  return read_string(Conexao, "ControleLibraryLocation", "");
}

// The Registro group repeats the Controle pattern with the prefix "Registro". An absent key reads
// as false.
bool TConexao::GetRegistro(std::string_view Conexao) const {
  return read_bool(Conexao, "Registro", false);
}

void TConexao::SetRegistro(std::string_view Conexao, bool AValue) {
  write_bool(Conexao, "Registro", AValue);
}

std::string TConexao::GetRegistroServidor(std::string_view Conexao) const {
  return read_string(Conexao, "RegistroServidor", "");
}

void TConexao::SetRegistroServidor(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "RegistroServidor", AValue);
}

// Stored under "RegistroAlias", not "RegistroBancoDados".
std::string TConexao::GetRegistroBancoDados(std::string_view Conexao) const {
  return read_string(Conexao, "RegistroAlias", "");
}

void TConexao::SetRegistroBancoDados(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "RegistroAlias", AValue);
}

int TConexao::GetRegistroPorta(std::string_view Conexao) const {
  return read_integer(Conexao, "RegistroPorta", 0);
}

void TConexao::SetRegistroPorta(std::string_view Conexao, int AValue) {
  write_integer(Conexao, "RegistroPorta", AValue);
}

// The fixed user again; the profile is not consulted.
std::string TConexao::GetRegistroUsuario(std::string_view) const {
  return std::string(kUsuarioFixo);
}

std::string TConexao::GetRegistroSenha(std::string_view) const { return senha_fixa(); }

std::string TConexao::GetRegistroProtocolo(std::string_view) const {
  return std::string(kProtocoloFixo);
}

// Read-only, like the other LibraryLocation keys.
std::string TConexao::GetRegistroLibraryLocation(std::string_view Conexao) const {
  return read_string(Conexao, "RegistroLibraryLocation", "");
}

// The Versao group repeats the same pattern with the prefix "Versao".
bool TConexao::GetVersao(std::string_view Conexao) const {
  return read_bool(Conexao, "Versao", false);
}

void TConexao::SetVersao(std::string_view Conexao, bool AValue) {
  write_bool(Conexao, "Versao", AValue);
}

std::string TConexao::GetVersaoServidor(std::string_view Conexao) const {
  return read_string(Conexao, "VersaoServidor", "");
}

void TConexao::SetVersaoServidor(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "VersaoServidor", AValue);
}

// Stored under "VersaoAlias".
std::string TConexao::GetVersaoBancoDados(std::string_view Conexao) const {
  return read_string(Conexao, "VersaoAlias", "");
}

void TConexao::SetVersaoBancoDados(std::string_view Conexao, std::string_view AValue) {
  write_string(Conexao, "VersaoAlias", AValue);
}

int TConexao::GetVersaoPorta(std::string_view Conexao) const {
  return read_integer(Conexao, "VersaoPorta", 0);
}

void TConexao::SetVersaoPorta(std::string_view Conexao, int AValue) {
  write_integer(Conexao, "VersaoPorta", AValue);
}

// The profile is ignored; no key is read for the user, password or protocol of this group.
std::string TConexao::GetVersaoUsuario(std::string_view) const { return std::string(kUsuarioFixo); }

std::string TConexao::GetVersaoSenha(std::string_view) const { return senha_fixa(); }

std::string TConexao::GetVersaoProtocolo(std::string_view) const {
  return std::string(kProtocoloFixo);
}

// Read-only, like the other LibraryLocation keys.
std::string TConexao::GetVersaoLibraryLocation(std::string_view Conexao) const {
  return read_string(Conexao, "VersaoLibraryLocation", "");
}

}  // namespace lumetra
