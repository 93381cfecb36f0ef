// server_connections.h: ServerConnections, the connections to a profile's data and control
// databases and the checks made on them before an update: both databases exist, the
// installation code and database version, the other stations connected to the server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "database/db_connection.h"

namespace lumetra {

// Any other value is accepted by the operations below, which then do nothing and return false.
enum TServerType : int { stDados = 0, stControle = 1 };

class ServerConnections {
 public:
  // The progress must outlive this object; every failure is reported through it.
  explicit ServerConnections(Progress& progress) : progress_(progress) {}

  // Opens (or opens afresh) the connection of one database of the profile. False when it could
  // not be opened ("Erro ao conectar ao servidor de ..." shown) or for an unknown server type.
  bool ConnectTo(const std::string& AConexao, TServerType AServerType);
  // Closes and destroys that database's connection.
  bool DisconnectTo(TServerType AServerType);
  // True when both databases of the profile exist; with ACreateDatabase, offers to create the
  // missing ones. Throws Error when a creation statement fails.
  bool CheckDatabase(const std::string& AConexao, bool ACreateDatabase);
  // True (and the stations printed) when two or more connections from other stations are open
  // on the profile's databases. This computer is known by its name, its address, "localhost"
  // and the station the server sees this check's own session come from. Throws Error when the
  // process list cannot be read.
  bool ConexoesAtivas(const std::string& AConexao);
  // The other stations connected to the profile's databases, one entry per connection, as
  // ConexoesAtivas counts them, without printing them. No value when the data database cannot
  // be connected (the line said why). Throws Error when the process list cannot be read.
  std::optional<std::vector<std::string>> OtherStations(const std::string& AConexao);
  // Reads the installation code and the database version; true when both are non-empty.
  bool ReadRegistroVersao(const std::string& AConexao, std::string& ARegistro,
                          std::string& AVersao);

  // The field of that server type (ZCDados or ZCControle); nullptr for an unknown type.
  std::unique_ptr<DbConnection>* field(TServerType AServerType);

  std::unique_ptr<DbConnection> ZCDados;
  std::unique_ptr<DbConnection> ZCControle;

 private:
  Progress& progress_;
};

// The settings ConnectTo opens the data or control database of profile AConexao with (stDados
// or anything else: stControle).
ConnectionSettings database_settings(const std::string& AConexao, TServerType AServerType);

// The station part of a process-list host ("name:port"); a host without a port is all station.
std::string station_of(const std::string& host);
// The computer's network name as the system reports it.
std::string LocalComputerName();
// The first IPv4 address of the computer's own name, dotted; empty when it cannot be resolved.
std::string LocalIPAddress();

}  // namespace lumetra
