// server_connections.cpp: ServerConnections and the local station's name and address.
#include "database/server_connections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "database/connection_profile.h"
#include "database/database_reason.h"
#include "database/lock_wait.h"
#include "database/sql_parameters.h"

namespace lumetra {
namespace {

// A statement waiting this long for an answer is looked at: a lock that another session holds
// is named then, and again at every interval while the wait goes on.
constexpr std::chrono::seconds kFirstLockWaitLine{5};
constexpr std::chrono::seconds kLockWaitLineInterval{60};

// Text passes between program and server as UTF-8; utf8mb4 is the server's name for all of it
// (its "utf8" stops at three bytes per character and would refuse or mangle the rest).
constexpr const char* kCharacterSet = "utf8mb4";

// Closes a database's connection when the operation that opened it ends, also by an error.
class DisconnectAtEnd {
 public:
  DisconnectAtEnd(ServerConnections& connections, TServerType type)
      : connections_(connections), type_(type) {}
  ~DisconnectAtEnd() { connections_.DisconnectTo(type_); }
  DisconnectAtEnd(const DisconnectAtEnd&) = delete;
  DisconnectAtEnd& operator=(const DisconnectAtEnd&) = delete;

 private:
  ServerConnections& connections_;
  TServerType type_;
};

// This computer under the names a process list may show it by: the station the server sees
// this very session come from, besides the computer's own name and address.
class LocalStation {
 public:
  explicit LocalStation(std::string session_station)
      : name_(LocalComputerName()),
        address_(LocalIPAddress()),
        session_(std::move(session_station)) {}
  bool is(const std::string& station) const {
    return equals_ignore_case(station, name_) ||
           (!address_.empty() && equals_ignore_case(station, address_)) ||
           (!session_.empty() && equals_ignore_case(station, session_)) ||
           equals_ignore_case(station, "localhost");
  }

 private:
  std::string name_;
  std::string address_;
  std::string session_;
};

// The station the server sees the connection come from. On a real network the computer's
// name resolves to another address (127.0.1.1 on Debian) or the server knows it by another
// name, and the updater would count itself as another station.
std::string session_station(DbConnection& connection) {
  const QueryResult own = query_or_raise(
      connection, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
  return own.rows.empty() ? std::string() : station_of(own.rows[0][0]);
}

// Which of the profile's databases the server lacks, and where.
std::string missing_databases(const ConnectionProfile& profile, bool data_seen, bool control_seen,
                              const std::string& server) {
  std::string names;
  if (!data_seen) names = "\"" + profile.BancoDados + "\" (dados)";
  if (!control_seen)
    names += (names.empty() ? "\"" : " e \"") + profile.ControleBancoDados + "\" (controle)";
  return "Não existe no servidor " + server + ": " + names + ".";
}

}  // namespace

std::unique_ptr<DbConnection>* ServerConnections::field(TServerType AServerType) {
  switch (AServerType) {
    case stDados:
      return &ZCDados;
    case stControle:
      return &ZCControle;
  }
  return nullptr;
}

ConnectionSettings database_settings(const std::string& AConexao, TServerType AServerType) {
  const ConnectionProfile profile = read_connection_profile(AConexao);
  ConnectionSettings settings = server_settings(profile);
  settings.database = AServerType == stDados ? profile.BancoDados : profile.ControleBancoDados;
  settings.character_set = kCharacterSet;
  settings.multi_statements = true;
  return settings;
}

bool ServerConnections::ConnectTo(const std::string& AConexao, TServerType AServerType) {
  std::unique_ptr<DbConnection>* connection = field(AServerType);
  if (!connection) return false;
  if (!*connection) *connection = std::make_unique<DbConnection>();
  (*connection)->disconnect();
  const ConnectionSettings settings = database_settings(AConexao, AServerType);
  (*connection)
      ->set_wait_handler([this, settings, session = connection->get(),
                          next_line = kFirstLockWaitLine](std::chrono::seconds waited) mutable {
        // The window paints while a statement runs; a lock held elsewhere is named.
        progress_.reporter().process_pending_events();
        if (waited < kFirstLockWaitLine) next_line = kFirstLockWaitLine;  // the next statement
        if (waited < next_line) return;
        next_line = waited + kLockWaitLineInterval;
        if (const auto holders = find_lock_holders(settings, session->session_id()))
          progress_.SetStatus(lock_wait_line(waited, *holders));
      });
  if (const Status opened = (*connection)->connect(settings); !opened.ok()) {
    progress_.SetStatus((AServerType == stDados ? "Erro ao conectar ao servidor de dados: "
                                                : "Erro ao conectar ao servidor de controle: ") +
                        database_reason(opened.failure(), settings, AConexao));
    return false;
  }
  return (*connection)->connected();
}

bool ServerConnections::DisconnectTo(TServerType AServerType) {
  std::unique_ptr<DbConnection>* connection = field(AServerType);
  if (!connection) return false;
  connection->reset();  // closing a session cannot fail
  return true;
}

bool ServerConnections::CheckDatabase(const std::string& AConexao, bool ACreateDatabase) {
  const ConnectionProfile profile = read_connection_profile(AConexao);
  ConnectionSettings settings = server_settings(profile);
  settings.database = "INFORMATION_SCHEMA";
  DbConnection server;
  if (const Status opened = server.connect(settings); !opened.ok()) {
    progress_.SetStatus("Erro na conexão de banco de dados: " +
                        database_reason(opened.failure(), settings, AConexao));
    return false;
  }
  bool data_seen = false;
  bool control_seen = false;
  if (Result<QueryResult> databases = server.query("show databases"); databases.ok()) {
    for (const std::vector<std::string>& row : databases.value().rows) {
      if (row.empty()) continue;
      data_seen = data_seen || equals_ignore_case(row[0], profile.BancoDados);
      control_seen = control_seen || equals_ignore_case(row[0], profile.ControleBancoDados);
    }
  }
  if (ACreateDatabase && !(data_seen && control_seen) &&
      progress_.reporter().confirm_detailed(
          "Banco de dados não existe. Deseja criá-lo?",
          missing_databases(profile, data_seen, control_seen, server_address(settings)), "")) {
    const auto create = [&](const std::string& name, bool seen) {
      progress_.SetStatus("Criando o banco de dados: " + name);
      if (seen) return;
      const Status created =
          server.execute("create database if not exists " + quote_identifier(name) +
                         " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
      if (!created.ok())
        throw Error("Não foi possível criar o banco de dados \"" + name +
                    "\": " + database_reason(created.failure(), settings, AConexao));
    };
    create(profile.BancoDados, data_seen);
    create(profile.ControleBancoDados, control_seen);
    if (CheckDatabase(AConexao, false)) {
      progress_.SetStatus("Bancos criados");
      data_seen = control_seen = true;
    }
  }
  return data_seen && control_seen;
}

bool ServerConnections::ConexoesAtivas(const std::string& AConexao) {
  const std::optional<std::vector<std::string>> stations = OtherStations(AConexao);
  if (!stations || stations->size() < 2) return false;
  progress_.SetStatus("ESTAÇÕES CONECTADAS:");
  for (const std::string& station : *stations) progress_.SetStatus(station);
  return true;
}

std::optional<std::vector<std::string>> ServerConnections::OtherStations(
    const std::string& AConexao) {
  if (!ConnectTo(AConexao, stDados)) return std::nullopt;
  DisconnectAtEnd disconnect(*this, stDados);
  const QueryResult list = query_or_raise(*ZCDados, "show full processlist");
  const int db = list.column_index("db");
  const int host = list.column_index("host");
  if (db < 0 || host < 0) throw Error("show full processlist: faltam as colunas db ou host");
  const ConnectionProfile profile = read_connection_profile(AConexao);
  const LocalStation local(session_station(*ZCDados));
  std::vector<std::string> stations;
  for (const std::vector<std::string>& row : list.rows) {
    const std::string& database = row[static_cast<std::size_t>(db)];
    if (database.empty() || !(equals_ignore_case(database, profile.BancoDados) ||
                              equals_ignore_case(database, profile.ControleBancoDados)))
      continue;
    const std::string station = station_of(row[static_cast<std::size_t>(host)]);
    if (!local.is(station)) stations.push_back(station);
  }
  return stations;
}

bool ServerConnections::ReadRegistroVersao(const std::string& AConexao, std::string& ARegistro,
                                           std::string& AVersao) {
  ARegistro.clear();
  AVersao.clear();
  if (!ConnectTo(AConexao, stDados)) return false;
  DisconnectAtEnd disconnect(*this, stDados);
  const std::string database = ZCDados->settings().database;
  // The first row's value of the column; nothing when the query or the column fails, which is
  // said with the table's name.
  const auto first_value = [&](const char* sql, const char* table, const char* column,
                               std::string& value) {
    Result<QueryResult> rows = ZCDados->query(sql);
    const int index = rows.ok() ? rows.value().column_index(column) : -1;
    if (index < 0) {
      progress_.SetStatus(
          std::string("Não foi possível ler a tabela ") + table + " do banco de dados \"" +
          database + "\"" +
          (rows.ok() ? std::string(": falta a coluna ") + column
                     : ": " + database_reason(rows.failure(), ZCDados->settings(), AConexao)));
      return false;
    }
    if (!rows.value().rows.empty()) value = rows.value().rows[0][static_cast<std::size_t>(index)];
    if (Trim(value).empty())
      progress_.SetStatus(std::string("A tabela ") + table + " do banco de dados \"" + database +
                          "\" não tem " + column + " (tabela vazia ou valor em branco)");
    return true;
  };
  if (!first_value("select * from tbl_registro", "tbl_registro", "codigo", ARegistro)) return false;
  if (!first_value("select versao from tbl_versao", "tbl_versao", "versao", AVersao)) return false;
  if (Trim(AVersao).empty())
    progress_.SetStatus("NÃO FOI POSSÍVEL BUSCAR A VERSÃO DO BANCO DE DADOS.");
  return !ARegistro.empty() && !AVersao.empty();
}

std::string station_of(const std::string& host) { return host.substr(0, host.find(':')); }

std::string LocalComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string LocalIPAddress() {
  const std::string name = LocalComputerName();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::string();
  std::string address;
  if (found) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) address = text;
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace lumetra
