// connection_dm.h: TConnectionDM, the database module that the Quelmar programs share: the open
// connections of the user's selected profile and the common database services (stored SQL
// texts, change logs, report templates, table metadata, connection supervision). This program
// uses it for the profile editor's connection test. While tbl_versao.atualizar is not 0 it
// refuses to connect, so that nobody logs in during a structure update.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/reporter.h"
#include "common/timer.h"
#include "config/user_database.h"
#include "config/user_settings.h"
#include "database/db_connection.h"
#include "database/sql_defs.h"
#include "database/statement_monitor.h"

namespace lumetra {

// What the module needs from the program that runs it; everything must outlive the module.
struct ConnectionModuleHost {
  Reporter& reporter;  // the question, the warnings and the error box
  Timer& timer;        // the supervision timer, started and stopped by the module
  LocalDateSource local_date = local_today;  // the computer's date, compared with the server's
  // Asks the program to end (once control is back in its event loop) after the supervision
  // gave up reconnecting; it must not destroy the module. Nothing when empty.
  std::function<void()> terminate_application;
};

// The update object of a data-aware query: the texts that write its changes back.
struct TUpdateSQL {
  TextList DeleteSQL;
  TextList InsertSQL;
  TextList ModifySQL;
  TextList RefreshSQL;
};

// A data-aware query as CreateSQL fills it.
struct TQuerySQL {
  std::string Name;  // the table it reads
  TextList SQL;
  std::optional<TUpdateSQL> UpdateObject;  // none: a read-only query
};

class TConnectionDM : public UserDatabase {
 public:
  // Runs the set-up on the profile that ConexaoSelecionada names: checks the databases (see
  // VerifyDatabases), opens the data and control connections and starts the supervision timer.
  // A refusal or a connection error is left in GetLastMessage; an error raised on the way
  // (settings file not loaded, a server error while checking) is shown in an error box. The
  // object exists in every case; IsConnected tells whether the data connection is open.
  explicit TConnectionDM(const ConnectionModuleHost& AHost);
  // Stops the supervision timer and closes every connection.
  ~TConnectionDM() override;
  TConnectionDM(const TConnectionDM&) = delete;
  TConnectionDM& operator=(const TConnectionDM&) = delete;

  // The global instance ConnectionDM. Active := true creates it when there is none (its set-up
  // runs with AHost); Active := false destroys it. Neither raises.
  static bool GetActive();
  static void SetActive(bool AValue, const ConnectionModuleHost& AHost);
  // Active and the data connection open.
  static bool IsConnected();

  // The reason of the last failure or refusal; empty when none was recorded.
  const std::string& GetLastMessage() const { return FLastMessage; }

  // True when the module may connect: both databases exist (a missing control database is
  // created without asking, a missing data database after the operator's Yes), the server's
  // date is the computer's and the data database is not being updated. False leaves the reason
  // in GetLastMessage. Throws lumetra::Error when the server refuses a statement.
  bool VerifyDatabases();
  // "create database if not exists" (name quoted, server's default character set), then root
  // is granted everything from any host. True only when a database was created; a connection
  // error goes to GetLastMessage. Throws lumetra::Error when a statement fails.
  bool CreateDatabaseOnServer(const std::string& AName);

  // Pings every open connection; on a failure warns, tries to reconnect each and, after the
  // third failure in a row that leaves the data connection closed, ends the program. True when
  // every ping succeeded.
  bool CheckConnections();
  // The supervision timer's tick: CheckConnections, and on false the timer stops with a
  // warning to restart the program. Neither raises, so a front end's timer calls it as it is.
  void ConnectionTimerTick();
  // Ends every other session that the server sees from this station's host (the module's own
  // control connection too), in process-list order. Throws lumetra::Error on a server error.
  void KillConnection();
  // Sessions on the profile's data database (letter case ignored), counted over a connection of
  // its own; 0 without a loaded settings file. Throws lumetra::Error when that fails.
  int ActiveConnections();

  // AQuery's select text (Get_Select, no explicit order) and, when it has an update object and
  // AIndexes is not empty, the update object's texts; no refresh text without AAutoInc. An
  // empty AFields receives "*". AQuery.Name is the table.
  void CreateSQL(TQuerySQL& AQuery, TextList& AFields, const TextList& AIndexes,
                 const TextList& AAutoInc, const TextList& AOrdem, std::string_view AWhere);
  // The stored statement ANumber of the control database's sqldef as lines: command, filter,
  // then " AND " + AFiltro (or "WHERE " + AFiltro when it has no filter) when AFiltro is given,
  // then the order. ":empresa" and ":estab" (any letter case) become " <code> " for codes
  // greater than 0. Without the row: an error box "Consulta: [N] Não localizada." and no lines;
  // an empty command gives no lines. Throws lumetra::Error on a server error.
  TextList GetSQL(int ANumber, std::string_view AFiltro, int AEmpresa, int AFilial);
  // The same lines without AFiltro and without any box; also hands back the stored command, the
  // stored filter with ":empresa" replaced (when AEmpresa > 0) and the stored order, all empty
  // without the row.
  TextList GetSQL(int ANumber, std::string& AComandoSQL, std::string& AFiltro, std::string& AOrdem,
                  int AEmpresa, int AEstab);
  // The report template AName/AIndex of the control database's vreports: its bytes in
  // AMemoryStream and its command, filter and order. False (outputs untouched) for an empty
  // name, AIndex <= 0 or no such report with a template. Throws lumetra::Error on a server
  // error.
  bool GetReport(std::string_view AName, int AIndex, std::string& AMemoryStream,
                 std::string& AComando, std::string& AWhere, std::string& AOrdem);
  // The columns of AConnection's database's table, read on the data connection; empty for no
  // connection or no name. Throws lumetra::Error on a server error.
  TextList GetTableFields(const DbConnection* AConnection, std::string_view TableName);
  // The indexed columns of that table (only the primary key's with APrimary), in index order;
  // empty for no connection or no name, or when the server refuses the statement.
  TextList GetTableIndexes(const DbConnection* AConnection, std::string_view TableName,
                           bool APrimary);

  // One tbl_log row for the current user (UsuarioCodigo, UsuarioNome); false on any error.
  bool InsertLog(std::string_view ATable, std::int64_t AChave, std::int64_t AChaveSec,
                 std::string_view ACampo, const Variant& AOldValue, const Variant& ANewValue,
                 int ATipoOperacao, int ACodigoFormDef, std::string_view ANomeFormDef);
  // One tbl_log row for a login (table "login", operation 2); false on any error.
  bool InsertLogAcesso(int AUsuarioId, std::string_view AUsuarioNome);
  // One tbl_logexclusao row for the current user. Throws lumetra::Error on a server error.
  bool InsertLogExclusao(std::string_view ATable, std::int64_t AChave, std::int64_t AChaveSec,
                         std::string_view ADados, int ATipoOperacao, int ACodigoFormDef,
                         std::string_view ANomeFormDef);
  // Sets ACampo of the row codigo = AChave (and usuarioatu on tbl_pessoa); an empty text is
  // written as NULL. True when a row changed; then a change differing from AOldValue is logged
  // (operation 1). Throws lumetra::Error on a server error.
  bool UpdateTable(std::string_view ATable, std::string_view ACampo, std::int64_t AChave,
                   std::int64_t AChaveSec, const Variant& AValue, const Variant& AOldValue);

  // The server's program folder followed by "bin/". Throws lumetra::Error on a server error.
  std::string GetMysqlBinPath();
  // The installation code (tbl_registro.codigo); empty without a row. Throws lumetra::Error on
  // a server error.
  std::string GetRegistry();
  // The server's date; 12 March 1905 when it cannot be read.
  std::chrono::year_month_day GetServerDate();
  // True when the server's date is later than the last check of the tax-code table kept in
  // tbl_registro.col11 (scrambled date text; missing, null or unreadable counts as 30 December
  // 1899); that column, when present, then receives this computer's date. Throws
  // lumetra::Error on a server error.
  bool GetCheckNCM();

  // Closes that connection; with true and the profile's Versao (Registro) switch on, opens it
  // on that group's server and database. A connection error goes to GetLastMessage.
  void SetActiveConnectionForVersao(bool AValue);
  bool GetActiveConnectionForVersao() const { return ZConnectionVersao.connected(); }
  void SetActiveConnectionForRegistro(bool AValue);
  bool GetActiveConnectionForRegistro() const { return ZConnectionRegistro.connected(); }

  DbConnection& ConnectionForData() { return ZConnection; }
  DbConnection& ConnectionForSystem() { return ZConnectionControle; }
  DbConnection& ConnectionForVersao() { return ZConnectionVersao; }
  DbConnection& ConnectionForRegistro() { return ZConnectionRegistro; }
  // The statement trace; on, into "<data database>.log" in the working directory, when the
  // profile's Log switch is on.
  const StatementMonitor& statement_monitor() const { return ZSQLMonitor; }

  int GetUsuarioCodigo() const { return FUsuarioCodigo; }
  void SetUsuarioCodigo(int AValue) { FUsuarioCodigo = AValue; }
  const std::string& GetUsuarioNome() const { return FUsuarioNome; }
  void SetUsuarioNome(std::string_view AValue) { FUsuarioNome = AValue; }
  // tbl_versao.versao as read by the set-up.
  const std::string& GetDBVersao() const { return FDBVersao; }
  // The server's max_allowed_packet.
  std::int64_t GetUpLoadSize() const { return FUpLoadSize; }
  // True once a supervision pass reopened the data connection.
  bool GetReconnected() const { return FReconnected; }

  // UserDatabase: ASQL on the data connection with :codigo bound to ACodigo.
  std::optional<std::string> query_first_field(std::string_view ASQL, int ACodigo) override;

 private:
  void set_up();
  // Opens the data connection and runs the statement every new data session gets.
  Status connect_data(const ConnectionSettings& settings);
  // Opens a connection of the module's own to the selected profile's data server.
  Status open_server(DbConnection& connection, const std::string& database);
  void start_timer();
  void stop_timer();
  // Closes the connection and, with settings, opens it on them.
  void open_group(DbConnection& connection, const std::optional<ConnectionSettings>& settings);

  ConnectionModuleHost host_;
  StatementMonitor ZSQLMonitor;  // before the connections that report to it, which it outlives
  DbConnection ZConnection;
  DbConnection ZConnectionControle;
  DbConnection ZConnectionVersao;
  DbConnection ZConnectionRegistro;
  bool configured_ = false;     // the data and control connections received their settings
  bool timer_created_ = false;  // the set-up started the supervision timer

  std::string FLastMessage;
  int FUsuarioCodigo = 0;
  std::string FUsuarioNome;
  int FTentativa = 0;
  std::int64_t FUpLoadSize = 0;
  std::string FDBVersao;
  bool FReconnected = false;
};

// The one instance, while Active.
inline std::unique_ptr<TConnectionDM> ConnectionDM;

}  // namespace lumetra
