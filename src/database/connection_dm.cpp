// connection_dm.cpp: TConnectionDM's life: the global instance, the set-up with its database
// checks, the supervision of the connections, and the version and registry connections.
#include "database/connection_dm.h"

#include <charconv>
#include <exception>

#include "common/error.h"
#include "common/text.h"
#include "config/custom_config.h"
#include "database/connection_profile.h"
#include "database/server_connections.h"
#include "database/sql_parameters.h"
#include "platform/custom_ini_file.h"

namespace lumetra {
namespace {

// 150000 ms is 150 seconds, so a supervision pass runs every two and a half minutes while the
// timer runs.
constexpr std::chrono::milliseconds kSupervisionInterval{150000};
// Text passes between program and server as UTF-8 (the server's utf8mb4).
constexpr const char* kCharacterSet = "utf8mb4";
// The server's answer to KILL for a session that has ended meanwhile.
constexpr int kErNoSuchThread = 1094;

// Run on each newly opened data session by connect_data; it removes ONLY_FULL_GROUP_BY from the
// server-wide sql_mode and leaves the other modes as they are.
constexpr const char* kSqlMode =
    "SET GLOBAL sql_mode=(SELECT REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''));";

// Every helper below checks this before it dereferences Config, so a missing or unloaded settings
// object gives false instead of a null access.
bool config_active() { return Config && Config->IsActive(); }

// The profile the module works on: the one selected for the user.
std::string selected_profile() { return Config->Usuario().GetConexaoSelecionada(); }

// The selected profile's data server with a database, text passing as UTF-8.
ConnectionSettings database_settings(const ConnectionProfile& profile, std::string database) {
  // The profile's server settings with only the database and the character set replaced, so each
  // connection opened this way reaches the same server as the data connection.
  ConnectionSettings settings = server_settings(profile);
  settings.database = std::move(database);
  settings.character_set = kCharacterSet;
  return settings;
}

// The trace goes to "<database>.log" in the working directory; a name holding a path
// separator must not lead it anywhere else.
std::filesystem::path trace_file(std::string database) {
  // Only '/' is replaced: a database named "a/b" traces into "a_b.log".
  for (char& c : database)
    if (c == '/') c = '_';
  return database + ".log";
}

// Reads the single value of a one-cell query; a result with no row, or a first row with no column,
// raises instead of indexing out of range.
const std::string& first_value(const QueryResult& result) {
  if (result.rows.empty() || result.rows[0].empty()) throw Error("a consulta não retornou nenhuma linha");
  return result.rows[0][0];
}

// A profile's group of keys for a further server (Versao, Registro).
struct ServerGroup {
  // Pointers to TConexao getters, so one group_settings reads either group's keys for a profile
  // name.
  bool (TConexao::*enabled)(std::string_view) const;
  std::string (TConexao::*database)(std::string_view) const;
  std::string (TConexao::*host)(std::string_view) const;
  std::string (TConexao::*password)(std::string_view) const;
  int (TConexao::*port)(std::string_view) const;
  std::string (TConexao::*user)(std::string_view) const;
  std::string (TConexao::*library_location)(std::string_view) const;
};

// Aggregate initialisation is positional: the getters must follow ServerGroup's field order, or a
// host would be read as a database and so on.
constexpr ServerGroup kVersao{&TConexao::GetVersao,
                              &TConexao::GetVersaoBancoDados,
                              &TConexao::GetVersaoServidor,
                              &TConexao::GetVersaoSenha,
                              &TConexao::GetVersaoPorta,
                              &TConexao::GetVersaoUsuario,
                              &TConexao::GetVersaoLibraryLocation};
constexpr ServerGroup kRegistro{&TConexao::GetRegistro,
                                &TConexao::GetRegistroBancoDados,
                                &TConexao::GetRegistroServidor,
                                &TConexao::GetRegistroSenha,
                                &TConexao::GetRegistroPorta,
                                &TConexao::GetRegistroUsuario,
                                &TConexao::GetRegistroLibraryLocation};

// The selected profile's settings for that server, with the main protocol; none when the
// group's switch is off or no settings file is loaded.
std::optional<ConnectionSettings> group_settings(const ServerGroup& group) {
  // The protocol comes from the main profile's key, not from the group; everything else comes from
  // the group's own keys.
  if (!config_active()) return std::nullopt;
  const TConexao& conexao = Config->Conexao();
  const std::string name = selected_profile();
  if (!(conexao.*group.enabled)(name)) return std::nullopt;
  ConnectionSettings settings;
  settings.database = (conexao.*group.database)(name);
  settings.host = (conexao.*group.host)(name);
  settings.password = (conexao.*group.password)(name);
  settings.port = (conexao.*group.port)(name);
  settings.user = (conexao.*group.user)(name);
  settings.protocol = conexao.GetProtocolo(name);
  settings.library_location = (conexao.*group.library_location)(name);
  settings.character_set = kCharacterSet;
  return settings;
}

}  // namespace

// Observers are attached before set_up so that its statements are traced; any exception from
// set_up becomes an error box, so construction itself never throws.
TConnectionDM::TConnectionDM(const ConnectionModuleHost& AHost) : host_(AHost) {
  for (DbConnection* connection :
       {&ZConnection, &ZConnectionControle, &ZConnectionVersao, &ZConnectionRegistro})
    connection->set_observer(&ZSQLMonitor);
  try {
    set_up();
  } catch (const std::exception& e) {
    host_.reporter.show_message(DialogKind::kError, e.what(), "");
  }
}

// The timer's callback captures this, so it is stopped before the members are destroyed.
TConnectionDM::~TConnectionDM() { stop_timer(); }

bool TConnectionDM::GetActive() { return ConnectionDM != nullptr; }

// Activating an existing instance does nothing, and AHost is then ignored; the old host stays.
void TConnectionDM::SetActive(bool AValue, const ConnectionModuleHost& AHost) {
  if (!AValue) {
    ConnectionDM.reset();
  } else if (!ConnectionDM) {
    ConnectionDM = std::make_unique<TConnectionDM>(AHost);
  }
}

bool TConnectionDM::IsConnected() { return ConnectionDM && ConnectionDM->ZConnection.connected(); }

// FTentativa is reset first. When VerifyDatabases refuses, no connection is opened and its reason
// stays in FLastMessage.
void TConnectionDM::set_up() {
  FTentativa = 0;
  if (!config_active()) throw Error("Arquivo de configuração não inicializado");
  if (!VerifyDatabases()) return;
  const std::string conexao = selected_profile();
  const ConnectionProfile profile = read_connection_profile(conexao);
  ConnectionSettings data = database_settings(profile, profile.BancoDados);
  data.multi_statements = true;
  data.compress = true;
  if (Config->Conexao().GetLog(conexao)) {
    ZSQLMonitor.set_file(trace_file(profile.BancoDados));
    ZSQLMonitor.set_active(true);
  }
  // The control settings copy the data settings, compression and multi-statements included, and
  // change only the database.
  ConnectionSettings control = data;
  control.database = profile.ControleBancoDados;
  // Set before connecting, so CheckConnections retries on these settings even when this first
  // attempt fails.
  configured_ = true;
  if (const Status opened = ZConnectionControle.connect(control); !opened.ok())
    FLastMessage = opened.failure().message;
  if (const Status opened = connect_data(data); !opened.ok())
    FLastMessage = opened.failure().message;
  // Without an open data connection the upload size stays 0 and no supervision timer starts.
  if (!ZConnection.connected()) return;
  const QueryResult packet =
      query_or_raise(ZConnection, "show variables like 'max_allowed_packet'");
  // The row is (Variable_name, Value); when the value does not parse, from_chars leaves
  // FUpLoadSize unchanged at 0.
  if (!packet.rows.empty() && packet.rows[0].size() > 1) {
    const std::string& size = packet.rows[0][1];
    std::from_chars(size.data(), size.data() + size.size(), FUpLoadSize);
  }
  timer_created_ = true;
  start_timer();
}

Status TConnectionDM::connect_data(const ConnectionSettings& settings) {
  if (const Status opened = ZConnection.connect(settings); !opened.ok()) return opened;
  return ZConnection.execute(kSqlMode);
}

Status TConnectionDM::open_server(DbConnection& connection, const std::string& database) {
  connection.set_observer(&ZSQLMonitor);
  return connection.connect(
      database_settings(read_connection_profile(selected_profile()), database));
}

// not_updating starts true, so a database without tbl_versao, or without an atualizar column,
// counts as not being updated.
bool TConnectionDM::VerifyDatabases() {
  if (!config_active()) return false;
  const ConnectionProfile profile = read_connection_profile(selected_profile());
  bool data_found = false;
  bool control_found = false;
  bool dates_agree = false;
  bool not_updating = true;
  {
    DbConnection server;
    // When the server cannot be reached, every flag keeps its start value and the control database
    // is then tried at 324, which fails the same way; the message about missing databases replaces
    // the connection error.
    if (const Status opened = open_server(server, "INFORMATION_SCHEMA"); !opened.ok()) {
      FLastMessage = opened.failure().message;
    } else {
      const QueryResult databases = query_or_raise(server, "show databases");
      const std::size_t name = column_of(databases, "database");
      for (const std::vector<std::string>& row : databases.rows) {
        data_found = data_found || equals_ignore_case(row[name], profile.BancoDados);
        control_found = control_found || equals_ignore_case(row[name], profile.ControleBancoDados);
      }
      const std::optional<std::chrono::year_month_day> server_date =
          parse_sql_date(first_value(query_or_raise(server, "SELECT CURRENT_DATE")));
      // A date that does not parse is nullopt, which never equals the local date, so the check
      // refuses.
      dates_agree = server_date == host_.local_date();
      if (data_found) {
        const std::string database = quote_identifier(profile.BancoDados);
        const QueryResult tables =
            query_or_raise(server, "show tables from " + database + " like \"tbl_versao\"");
        if (!tables.rows.empty()) {
          const QueryResult versao =
              query_or_raise(server, "SELECT * FROM " + database + ".tbl_versao");
          if (!versao.rows.empty()) {
            const std::vector<std::string>& row = versao.rows[0];
            // An atualizar value that does not parse counts as 0, not updating.
            if (const int atualizar = versao.column_index("atualizar"); atualizar >= 0)
              not_updating =
                  parse_integer(row[static_cast<std::size_t>(atualizar)]).value_or(0) == 0;
            if (const int column = versao.column_index("versao"); column >= 0)
              FDBVersao = row[static_cast<std::size_t>(column)];
          }
        }
      }
      // Only the data database is asked about; the control database is created at 324 without a
      // question.
      if (!data_found &&
          host_.reporter.confirm("Deseja criar a base de dados?\r\n" + profile.BancoDados, ""))
        data_found = CreateDatabaseOnServer(profile.BancoDados);
    }
  }
  // The block above has closed its server connection by now, and CreateDatabaseOnServer opens one
  // of its own.
  if (!control_found) control_found = CreateDatabaseOnServer(profile.ControleBancoDados);
  if (!data_found || !control_found) {
    FLastMessage = "Não existe os bancos de dados ou o servidor está desligado";
    return false;
  }
  bool result = true;
  // When both checks fail, the update message is written last and is the one left in FLastMessage.
  if (!dates_agree) {
    FLastMessage = "Data do computador diferente do servidor";
    result = false;
  }
  if (!not_updating) {
    FLastMessage = "Servidor em atualização. Aguarde o término para entrar no sistema.";
    result = false;
  }
  return result;
}

bool TConnectionDM::CreateDatabaseOnServer(const std::string& AName) {
  if (!config_active()) return false;
  DbConnection server;
  if (const Status opened = open_server(server, "INFORMATION_SCHEMA"); !opened.ok()) {
    FLastMessage = opened.failure().message;
    return false;
  }
  // With IF NOT EXISTS the server reports one affected row for a new database and none for an
  // existing one. The count is read before the grant, whose execution would replace it.
  execute_or_raise(server, "create database if not exists " + quote_identifier(AName));
  const std::uint64_t created = server.affected_rows();
  execute_or_raise(server, "grant all privileges on *.* to root@'%' with grant option");
  return created >= 1;
}

// Both timer helpers do nothing until set_up reaches its end, so an instance that never connected
// has no timer to start or stop.
void TConnectionDM::start_timer() {
  if (timer_created_) host_.timer.start(kSupervisionInterval, [this] { ConnectionTimerTick(); });
}

void TConnectionDM::stop_timer() {
  if (timer_created_) host_.timer.stop();
}

// The data and control connections are always pinged, the other two only when open; && stops at
// the first failed ping.
bool TConnectionDM::CheckConnections() {
  const auto alive_if_open = [](DbConnection& connection) {
    return !connection.connected() || connection.ping().ok();
  };
  const bool alive = ZConnection.ping().ok() && ZConnectionControle.ping().ok() &&
                     alive_if_open(ZConnectionVersao) && alive_if_open(ZConnectionRegistro);
  if (!alive) {
    // The timer stops during the warning and the reconnection, so no tick runs in between.
    stop_timer();
    // FTentativa counts failed passes; 395 resets it once the data connection is open again. For
    // example, three passes in a row that fail, each leaving the data connection closed, bring it
    // to 3 and end the program.
    ++FTentativa;
    host_.reporter.show_message(
        DialogKind::kWarning,
        "Erro na conexao com o banco de dados.\r\nTentando reconexão.\r\n\r\nRepita o processo.",
        "");
    // Each reconnection stands alone: a failed one leaves its connection closed.
    const auto reconnect = [](DbConnection& connection) {
      // Each connection reopens on the settings it last had.
      const ConnectionSettings settings = connection.settings();
      (void)connection.connect(settings);
    };
    if (configured_) {
      reconnect(ZConnectionControle);
      // The data connection goes through connect_data, so the reopened session gets the sql_mode
      // statement again.
      const ConnectionSettings data = ZConnection.settings();
      (void)connect_data(data);
      if (ZConnection.connected()) FReconnected = true;
    }
    if (ZConnectionVersao.connected()) reconnect(ZConnectionVersao);
    if (ZConnectionRegistro.connected()) reconnect(ZConnectionRegistro);
  }
  if (FTentativa >= 3 && !ZConnection.connected()) {
    host_.reporter.show_message(
        DialogKind::kError,
        "Número máximo de tentativas de conexão excedido.\r\nEncerrando o sistema.", "");
    if (host_.terminate_application) host_.terminate_application();
  }
  if (ZConnection.connected()) FTentativa = 0;
  // The timer restarts on every path; ConnectionTimerTick stops it again when this returns false.
  start_timer();
  return alive;
}

void TConnectionDM::ConnectionTimerTick() {
  if (CheckConnections()) return;
  stop_timer();
  host_.reporter.show_message(DialogKind::kWarning,
                              "Feche o programa e abra novamente para refazer a conexão com o "
                              "banco de dados.\r\n\r\nVerifique sua conexão de rede/internet",
                              "");
}

void TConnectionDM::KillConnection() {
  const std::string user = first_value(query_or_raise(ZConnection, "SELECT USER()"));
  const std::string station = user.substr(user.find('@') + 1);
  const std::string own_id = first_value(query_or_raise(ZConnection, "SELECT CONNECTION_ID()"));
  const QueryResult processes = query_or_raise(ZConnection, "SHOW FULL PROCESSLIST");
  const std::size_t id = column_of(processes, "id");
  const std::size_t host = column_of(processes, "host");
  std::vector<std::string> ids;
  // Every ID is gathered before the first KILL, and the module's own session is skipped so it
  // never ends itself.
  for (const std::vector<std::string>& row : processes.rows) {
    const std::string& process_host = row[host];
    if (equals_ignore_case(station_of(process_host), station) && row[id] != own_id)
      ids.push_back(row[id]);
  }
  for (const std::string& process : ids) {
    const Status killed = ZConnection.execute("KILL " + process);
    // 1094 means that the session ended on its own in the meantime, so it does not count as a
    // failure.
    if (!killed.ok() && killed.failure().code != kErNoSuchThread)
      throw Error(killed.failure().message);
  }
}

int TConnectionDM::ActiveConnections() {
  if (!config_active()) return 0;
  const ConnectionProfile profile = read_connection_profile(selected_profile());
  DbConnection counter;
  // The counting connection uses the data database itself, so its own session is one of the rows
  // counted: one other session gives 2.
  if (const Status opened = open_server(counter, profile.BancoDados); !opened.ok())
    throw Error(opened.failure().message);
  const QueryResult processes = query_or_raise(counter, "show full processlist");
  const std::size_t db = column_of(processes, "db");
  int count = 0;
  for (const std::vector<std::string>& row : processes.rows)
    if (equals_ignore_case(row[db], profile.BancoDados)) ++count;
  return count;
}

void TConnectionDM::open_group(DbConnection& connection,
                               const std::optional<ConnectionSettings>& settings) {
  // Closing first means false, a switch that is off, or a failed connect all leave the connection
  // closed.
  connection.disconnect();
  if (!settings) return;
  if (const Status opened = connection.connect(*settings); !opened.ok())
    FLastMessage = opened.failure().message;
}

// False passes no settings, which only closes the connection.
void TConnectionDM::SetActiveConnectionForVersao(bool AValue) {
  open_group(ZConnectionVersao, AValue ? group_settings(kVersao) : std::nullopt);
}

void TConnectionDM::SetActiveConnectionForRegistro(bool AValue) {
  open_group(ZConnectionRegistro, AValue ? group_settings(kRegistro) : std::nullopt);
}

}  // namespace lumetra
