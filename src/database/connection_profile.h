// connection_profile.h: the configuration values that the database operations, the script
// runner and the backup use, read afresh from the configuration at every call.
#pragma once

#include <string>
#include <string_view>

#include "database/db_connection.h"

namespace lumetra {

struct ConnectionProfile {
  std::string Servidor;
  std::string BancoDados;
  int Porta = 0;
  std::string Usuario;
  std::string Senha;
  std::string Protocolo;
  std::string LibraryLocation;
  std::string ControleServidor;
  std::string ControleBancoDados;
  int ControlePorta = 0;
  std::string ControleUsuario;
  std::string ControleSenha;
};

// The profile named AConexao; a profile that does not exist reads as its defaults.
ConnectionProfile read_connection_profile(std::string_view AConexao);

// The profile's data server (host, credentials, port, protocol, client library), no database.
ConnectionSettings server_settings(const ConnectionProfile& profile);

// The backup root: PathBackup of the system settings.
std::string read_path_backup();
// How many of the newest backups are kept: BackupsMantidos of the system settings.
int read_backups_mantidos();

}  // namespace lumetra
