// connection_profile.cpp: the profile values and the backup root, read from the global Config.
#include "database/connection_profile.h"

#include "config/custom_config.h"

namespace lumetra {

ConnectionProfile read_connection_profile(std::string_view AConexao) {
  ConnectionProfile profile;
  if (!Config) return profile;  // no settings file: nothing can be reached
  // One read of the file for the whole profile, so that its values also belong together.
  TConexao conexao = Config->Conexao();
  conexao.hold_contents();
  profile.Servidor = conexao.GetServidor(AConexao);
  profile.BancoDados = conexao.GetBancoDados(AConexao);
  profile.Porta = conexao.GetPorta(AConexao);
  profile.Usuario = conexao.GetUsuario(AConexao);
  profile.Senha = conexao.GetSenha(AConexao);
  profile.Protocolo = conexao.GetProtocolo(AConexao);
  profile.LibraryLocation = conexao.GetLibraryLocation(AConexao);
  profile.ControleServidor = conexao.GetControleServidor(AConexao);
  profile.ControleBancoDados = conexao.GetControleBancoDados(AConexao);
  profile.ControlePorta = conexao.GetControlePorta(AConexao);
  profile.ControleUsuario = conexao.GetControleUsuario(AConexao);
  profile.ControleSenha = conexao.GetControleSenha(AConexao);
  return profile;
}

ConnectionSettings server_settings(const ConnectionProfile& profile) {
  ConnectionSettings settings;
  settings.host = profile.Servidor;
  settings.password = profile.Senha;
  settings.port = profile.Porta;
  settings.user = profile.Usuario;
  settings.protocol = profile.Protocolo;
  settings.library_location = profile.LibraryLocation;
  return settings;
}

std::string read_path_backup() {
  return Config ? Config->Sistema().GetPathBackup() : std::string();
}

int read_backups_mantidos() {
  return Config ? Config->Sistema().GetBackupsMantidos() : kDefaultBackupsMantidos;
}

}  // namespace lumetra
