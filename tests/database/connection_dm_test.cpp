// Tests of the shared connection module against the fixture's MariaDB server: the checks before
// it connects (update flag, dates, missing databases), the sessions it opens, the supervision
// and the services it offers the Quelmar programs.
#include "database/connection_dm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "common/scramble.h"
#include "config/custom_config.h"
#include "database/sql_parameters.h"
#include "support/manual_timer.h"
#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"

namespace lumetra {
namespace {

using testing::kProfile;
using Rows = std::vector<std::vector<std::string>>;
using std::chrono::year_month_day;

// Exact texts the module leaves in GetLastMessage. The tests compare them whole, accents included.
constexpr const char* kUpdating =
    "Servidor em atualização. Aguarde o término para entrar no sistema.";
constexpr const char* kMissingDatabases =
    "Não existe os bancos de dados ou o servidor está desligado";
constexpr const char* kOtherDate = "Data do computador diferente do servidor";

// Quotes a name as an SQL identifier for statements built here. Some test database names contain a
// space, accented letters or a backtick.
std::string q(const std::string& name) { return quote_identifier(name); }

// The arithmetic goes through sys_days, so the result rolls over month and year ends: the first
// day of a month shifted by -1 gives the last day of the month before.
year_month_day shifted(year_month_day date, int days) {
  return year_month_day(std::chrono::sys_days(date) + std::chrono::days(days));
}

// The date as the Brazilian short date format writes it.
std::string brazilian(year_month_day date) {
  // Produces day/month/year with two-digit day and month and a four-digit year, so day 5 and month
  // 3 give "05/03/" followed by the year. The 10 characters and the terminator fit in 16 bytes.
  char text[16] = {};
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

// Switches the process's working directory and restores it on destruction. The module writes its
// "<data database>.log" trace relative to that directory. Copying is deleted so the old path is
// restored exactly once.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& path)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentPath() { std::filesystem::current_path(old_); }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

// Each test gets a fresh config home, a temp folder, a reporter that records dialogs instead of
// showing them, a timer that fires only when told to, and its own databases. host_ hands all of
// these to the module, together with a clock that returns computer_date_ and a callback that
// counts program terminations.
class ConnectionDMTest : public ::testing::Test {
 protected:
  // Starts the computer's date equal to the server's, so the date check passes unless a test
  // shifts it.
  ConnectionDMTest() { computer_date_ = server_date(); }
  // Deactivates the shared module after every test, including failed ones, through the same host.
  ~ConnectionDMTest() override { TConnectionDM::SetActive(false, host_); }

  // Profile "Loja" on the fixture server, selected for the user.
  void use_profile(const std::string& data, const std::string& control,
                   const std::string& extra_lines = std::string()) {
    // Resetting first destroys the previous profile before a new one is written into the same
    // folder.
    profile_.reset();
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data, control,
                                                      extra_lines);
    // The module picks up the profile selected for the user when it is activated.
    Config->Usuario().SetConexaoSelecionada(kProfile);
  }
  // The two databases, the data one with tbl_versao holding that flag.
  void use_databases(const char* atualizar = "0") {
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    root().run("create table " + q(data_) + ".tbl_versao (versao varchar(20), atualizar int); " +
               "insert into " + q(data_) + ".tbl_versao values ('1.2.7.0', " + atualizar + ")");
    use_profile(data_, control_);
  }
  void activate() { TConnectionDM::SetActive(true, host_); }
  // Deactivates and reactivates so the module reads the profile and the databases again. Clearing
  // the dialogs in between means each case sees only the dialogs from its own activation.
  void restart() {
    TConnectionDM::SetActive(false, host_);
    reporter_.dialogs.clear();
    activate();
  }
  testing::RootConnection& root() { return databases_.root(); }
  // Asks the root connection, not the module, so the reference date exists even when the module is
  // not connected.
  year_month_day server_date() {
    return parse_sql_date(root().rows("select current_date").at(0).at(0)).value();
  }
  // Runs on the module's data connection. On failure it returns "error: " plus the message, so a
  // mismatch shows the server error in the test output instead of throwing.
  std::string data_value(const std::string& sql) {
    Result<QueryResult> rows = ConnectionDM->ConnectionForData().query(sql);
    return rows.ok() ? rows.value().rows.at(0).at(0) : "error: " + rows.failure().message;
  }
  // The id of the module's data session, which tests kill from the root connection.
  std::string module_session() { return data_value("select connection_id()"); }

  testing::ScopedConfigHome home_;
  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  testing::ManualTimer timer_;
  testing::TestDatabases databases_;
  std::unique_ptr<testing::TestProfile> profile_;
  std::string data_;
  std::string control_;
  // What the host's clock returns as the computer's date; tests shift it to fake a wrong clock.
  year_month_day computer_date_;
  // Incremented by the host's terminate callback, standing in for ending the program.
  int terminations_ = 0;
  // Declared after reporter_, timer_, computer_date_ and terminations_, so everything its
  // references and lambdas use already exists when it is built.
  ConnectionModuleHost host_{reporter_, timer_, [this] { return computer_date_; },
                             [this] { ++terminations_; }};
};

TEST_F(ConnectionDMTest, ConnectsBothDatabasesAndStartsTheSupervision) {
  use_databases();
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();
  EXPECT_TRUE(TConnectionDM::GetActive());
  EXPECT_EQ(ConnectionDM->GetLastMessage(), "");
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_EQ(ConnectionDM->GetDBVersao(), "1.2.7.0");
  // The upload size comes from the server's max_allowed_packet.
  EXPECT_EQ(std::to_string(ConnectionDM->GetUpLoadSize()),
            root().rows("select @@max_allowed_packet").at(0).at(0));
  EXPECT_EQ(data_value("select database()"), data_);
  // Every data session is set up with READ-COMMITTED isolation and a utf8mb4 client character set.
  EXPECT_EQ(data_value("select concat(@@tx_isolation, ' ', @@character_set_client)"),
            "READ-COMMITTED utf8mb4");
  Result<QueryResult> compression =
      ConnectionDM->ConnectionForData().query("show session status like 'Compression'");
  ASSERT_TRUE(compression.ok());
  // Compression is switched on for the session.
  EXPECT_EQ(compression.value().rows.at(0).at(1), "ON");
  // Several statements in one call, as the Quelmar programs send them.
  EXPECT_TRUE(ConnectionDM->ConnectionForData().execute("set @a = 1; set @b = 2").ok());
  Result<QueryResult> control = ConnectionDM->ConnectionForSystem().query("select database()");
  ASSERT_TRUE(control.ok());
  EXPECT_EQ(control.value().rows.at(0).at(0), control_);

  // Supervision runs on a 150000 ms interval, which is two and a half minutes, and starts only
  // after a successful connection.
  EXPECT_TRUE(timer_.running());
  EXPECT_EQ(timer_.interval(), std::chrono::milliseconds(150000));
  EXPECT_TRUE(ConnectionDM->CheckConnections());
  // A pass with both sessions alive shows no dialog and keeps the timer running.
  timer_.fire();
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_TRUE(timer_.running());

  // Active again keeps the instance.
  const TConnectionDM* instance = ConnectionDM.get();
  activate();
  EXPECT_EQ(ConnectionDM.get(), instance);

  // Deactivating disconnects and stops the supervision timer.
  TConnectionDM::SetActive(false, host_);
  EXPECT_FALSE(TConnectionDM::GetActive());
  EXPECT_FALSE(TConnectionDM::IsConnected());
  EXPECT_FALSE(timer_.running());
}

// With the update flag at 1, the module stays active but does not connect, does not open the
// control connection and does not start the timer. The refusal is left in GetLastMessage and no
// dialog is shown.
TEST_F(ConnectionDMTest, RefusesWhileTheDatabaseIsBeingUpdated) {
  use_databases("1");
  activate();
  EXPECT_TRUE(TConnectionDM::GetActive());
  EXPECT_FALSE(TConnectionDM::IsConnected());
  EXPECT_EQ(ConnectionDM->GetLastMessage(), kUpdating);
  EXPECT_FALSE(ConnectionDM->ConnectionForSystem().connected());
  EXPECT_FALSE(timer_.running());
  EXPECT_TRUE(reporter_.dialogs.empty());
  // Without a connection the server's date reads as the fixed error date.
  EXPECT_EQ(ConnectionDM->GetServerDate(),
            year_month_day(std::chrono::year(1905), std::chrono::March, std::chrono::day(12)));

  // The update ends: the same test connects.
  root().run("update " + q(data_) + ".tbl_versao set atualizar = 0");
  // The flag is read again on every activation.
  restart();
  EXPECT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();
  EXPECT_EQ(ConnectionDM->GetLastMessage(), "");
}

// A computer date one day ahead or one day behind the server's is refused. All cases share one
// database, so each case sets its own flag value first.
TEST_F(ConnectionDMTest, RefusesWhenTheComputersDateDiffersFromTheServers) {
  use_databases();
  const year_month_day today = server_date();
  const struct {
    int days;
    const char* atualizar;
    const char* message;
  } cases[] = {
      {1, "0", kOtherDate},
      {-1, "0", kOtherDate},
      {1, "1", kUpdating},  // the update flag's message wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + " day(s), atualizar " + c.atualizar);
    root().run("update " + q(data_) + ".tbl_versao set atualizar = " + c.atualizar);
    computer_date_ = shifted(today, c.days);
    restart();
    EXPECT_FALSE(TConnectionDM::IsConnected());
    EXPECT_EQ(ConnectionDM->GetLastMessage(), c.message);
  }
}

// The setups build on each other: no table, then an empty table, then a row with a NULL flag, then
// the flag column dropped. Every stage connects. The final version read comes from the row
// inserted in the third case.
TEST_F(ConnectionDMTest, ADataDatabaseWithoutAnUpdateFlagIsAccepted) {
  data_ = databases_.name("dados");
  control_ = databases_.name("controle");
  use_profile(data_, control_);
  const char* cases[] = {
      "",                                                                // no tbl_versao
      "create table {}.tbl_versao (versao varchar(20), atualizar int)",  // no row
      "insert into {}.tbl_versao values ('1.0.0.1', null)",              // a null flag
      "alter table {}.tbl_versao drop column atualizar",                 // no flag column
  };
  for (const char* setup : cases) {
    SCOPED_TRACE(setup);
    std::string sql = setup;
    // The empty first case has no placeholder, so nothing is run for it.
    if (const std::size_t at = sql.find("{}"); at != std::string::npos) {
      sql.replace(at, 2, q(data_));
      root().run(sql);
    }
    restart();
    EXPECT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();
  }
  EXPECT_EQ(ConnectionDM->GetDBVersao(), "1.0.0.1");
}

// The false argument leaves the database uncreated. Its name contains a space and accented
// letters, so the creation must quote it.
TEST_F(ConnectionDMTest, CreatesAMissingControlDatabaseWithoutAsking) {
  data_ = databases_.name("dados");
  control_ = databases_.name("controle ação", false);
  use_profile(data_, control_);
  activate();
  EXPECT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_EQ(root().rows("show databases like '" + control_ + "'").size(), 1u);
}

// The data database's name contains a backtick. Answering No leaves it uncreated and ends with
// kMissingDatabases. After restart clears the recorded dialogs, the single dialog left is the same
// question asked again, and Yes creates the database and connects to it.
TEST_F(ConnectionDMTest, CreatesAMissingDataDatabaseOnlyAfterYes) {
  data_ = databases_.name("dados`x", false);
  control_ = databases_.name("controle");
  use_profile(data_, control_);
  reporter_.answer_yes = false;
  activate();
  EXPECT_FALSE(TConnectionDM::IsConnected());
  EXPECT_EQ(ConnectionDM->GetLastMessage(), kMissingDatabases);
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  // The question and the database name are separated by CRLF.
  EXPECT_EQ(reporter_.dialogs[0].text, "Deseja criar a base de dados?\r\n" + data_);
  EXPECT_TRUE(root().rows("show databases like '" + data_ + "'").empty());

  reporter_.answer_yes = true;
  restart();
  EXPECT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();
  EXPECT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(data_value("select database()"), data_);
}

TEST_F(ConnectionDMTest, AnUnreachableServerEndsWithTheMissingDatabasesMessage) {
  // Pointing the profile at port 1 makes the connection fail. It ends with the same message as
  // missing databases, and no dialog is shown.
  use_profile("a", "b", "Porta=1\n");
  activate();
  EXPECT_FALSE(TConnectionDM::IsConnected());
  EXPECT_EQ(ConnectionDM->GetLastMessage(), kMissingDatabases);
  EXPECT_TRUE(reporter_.dialogs.empty());
}

// No profile was written, so activation shows an error dialog and opens no session, yet GetActive
// still reports true.
TEST_F(ConnectionDMTest, WithoutTheSettingsFileTheErrorIsShownAndNothingConnects) {
  activate();
  EXPECT_TRUE(TConnectionDM::GetActive());
  EXPECT_FALSE(TConnectionDM::IsConnected());
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kError);
  EXPECT_EQ(reporter_.dialogs[0].text, "Arquivo de configuração não inicializado");
  EXPECT_EQ(ConnectionDM->ActiveConnections(), 0);
}

// The working directory is moved to the temp folder so the trace file lands there. With Log=1 each
// statement is written after a leading space, and a failed statement is followed by a "  -> error
// <code>: " line. The monitor then holds three entries.
TEST_F(ConnectionDMTest, TracesTheStatementsWhenTheProfilesLogIsOn) {
  data_ = databases_.name("dados");
  control_ = databases_.name("controle");
  const ScopedCurrentPath here(folder_.path());
  use_profile(data_, control_);
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  EXPECT_TRUE(ConnectionDM->statement_monitor().entries().empty());
  EXPECT_FALSE(std::filesystem::exists(data_ + ".log"));

  use_profile(data_, control_, "Log=1\n");
  restart();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  (void)ConnectionDM->ConnectionForSystem().query("select no_such_column");
  std::ifstream file(data_ + ".log");
  ASSERT_TRUE(file.is_open());
  std::stringstream trace;
  trace << file.rdbuf();
  for (const char* expected :
       {" SET GLOBAL sql_mode=(SELECT REPLACE(@@sql_mode,'ONLY_FULL_GROUP_BY',''));\n",
        " show variables like 'max_allowed_packet'\n", " select no_such_column\n  -> error 1054: "})
    EXPECT_NE(trace.str().find(expected), std::string::npos) << expected << "\n" << trace.str();
  EXPECT_EQ(ConnectionDM->statement_monitor().entries().size(), 3u);
}

TEST_F(ConnectionDMTest, SupervisionReconnectsALostSession) {
  use_databases();
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  // Ends the module's data session from outside, as a dropped network link would.
  root().run("kill " + module_session());

  // A single timer pass shows both warnings, stops the timer and reconnects the data session, all
  // without ending the program.
  timer_.fire();
  ASSERT_EQ(reporter_.dialogs.size(), 2u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kWarning);
  EXPECT_EQ(reporter_.dialogs[0].text,
            "Erro na conexao com o banco de dados.\r\nTentando reconexão.\r\n\r\nRepita o "
            "processo.");
  EXPECT_EQ(reporter_.dialogs[1].kind, DialogKind::kWarning);
  EXPECT_EQ(reporter_.dialogs[1].text,
            "Feche o programa e abra novamente para refazer a conexão com o banco de "
            "dados.\r\n\r\nVerifique sua conexão de rede/internet");
  EXPECT_FALSE(timer_.running());
  EXPECT_TRUE(ConnectionDM->GetReconnected());
  EXPECT_EQ(data_value("select database()"), data_);
  EXPECT_EQ(terminations_, 0);

  // A later pass finds everything alive and runs the timer again.
  EXPECT_TRUE(ConnectionDM->CheckConnections());
  EXPECT_TRUE(timer_.running());
  EXPECT_EQ(reporter_.dialogs.size(), 2u);
}

// Dropping the database as well makes every reconnection fail. Each pass returns false, and the
// third failed pass shows the fourth dialog and calls the terminate callback once.
TEST_F(ConnectionDMTest, SupervisionEndsTheProgramAfterThreeFailedReconnections) {
  use_databases();
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  const auto lose_data_session = [this] {
    root().run("kill " + module_session() + "; drop database " + q(data_));
  };
  lose_data_session();
  EXPECT_FALSE(ConnectionDM->CheckConnections());
  EXPECT_FALSE(ConnectionDM->CheckConnections());
  EXPECT_EQ(terminations_, 0);
  EXPECT_FALSE(ConnectionDM->CheckConnections());
  EXPECT_EQ(terminations_, 1);
  ASSERT_EQ(reporter_.dialogs.size(), 4u);
  EXPECT_EQ(reporter_.dialogs[3].text,
            "Número máximo de tentativas de conexão excedido.\r\nEncerrando o sistema.");

  // A reconnection that succeeds starts the count again.
  root().run("create database " + q(data_));
  EXPECT_FALSE(ConnectionDM->CheckConnections());
  EXPECT_TRUE(ConnectionDM->ConnectionForData().ping().ok());
  lose_data_session();
  EXPECT_FALSE(ConnectionDM->CheckConnections());
  EXPECT_EQ(terminations_, 1);
}

TEST_F(ConnectionDMTest, VersionAndRegistryConnectionsFollowTheirSwitches) {
  data_ = databases_.name("dados");
  control_ = databases_.name("controle");
  const std::string versao = databases_.name("versao");
  const std::string port = std::to_string(testing::test_server_port());
  // Versao=1 turns on the version connection, aimed at the versao database. Registro=0 keeps the
  // registry connection off even when a caller asks for it.
  use_profile(data_, control_,
              "Versao=1\nVersaoServidor=127.0.0.1\nVersaoAlias=" + versao + "\nVersaoPorta=" +
                  port + "\nRegistro=0\nRegistroServidor=127.0.0.1\nRegistroAlias=" + data_ +
                  "\nRegistroPorta=" + port + "\n");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  ConnectionDM->SetActiveConnectionForVersao(true);
  ConnectionDM->SetActiveConnectionForRegistro(true);
  EXPECT_TRUE(ConnectionDM->GetActiveConnectionForVersao());
  EXPECT_FALSE(ConnectionDM->GetActiveConnectionForRegistro());  // its switch is off
  Result<QueryResult> database = ConnectionDM->ConnectionForVersao().query("select database()");
  ASSERT_TRUE(database.ok());
  EXPECT_EQ(database.value().rows.at(0).at(0), versao);
  EXPECT_TRUE(ConnectionDM->CheckConnections());

  ConnectionDM->SetActiveConnectionForVersao(false);
  EXPECT_FALSE(ConnectionDM->GetActiveConnectionForVersao());

  // With the registry switch now on but its port set to 1, the connection attempt fails and leaves
  // the driver's message behind.
  Config->Conexao().SetRegistro(kProfile, true);
  Config->Conexao().SetRegistroPorta(kProfile, 1);
  ConnectionDM->SetActiveConnectionForRegistro(true);
  EXPECT_FALSE(ConnectionDM->GetActiveConnectionForRegistro());
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(ConnectionDM->GetLastMessage().rfind("Can't connect", 0), 0u)
      << ConnectionDM->GetLastMessage();
}

TEST_F(ConnectionDMTest, GetSQLReadsStoredStatementsWithTheCompanyCodes) {
  use_databases();
  // Stored statements live in the control database's sqldef table, with a command, a filter and an
  // order per code.
  root().run("create table " + q(control_) +
             ".sqldef (codigosqldef int, comandosql text, filtrosql text, ordemsql text); "
             "insert into " +
             q(control_) +
             ".sqldef values "
             "(1, 'select * from nota where empresa = :EMPRESA', 'WHERE estab = :estab', "
             "'ORDER BY numero'), (2, 'select * from item', '', ''), (3, '', 'x', 'y')");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  TConnectionDM& dm = *ConnectionDM;

  // A nonzero company code replaces ":EMPRESA" with " 5 ", spaces included, which gives the double
  // space. A zero code leaves the parameter as written, and the filter's ":estab" is handled the
  // same way with the second code.
  EXPECT_EQ(dm.GetSQL(1, "", 5, 0), (TextList{"select * from nota where empresa =  5 ",
                                              "WHERE estab = :estab", "ORDER BY numero"}));
  // An extra condition becomes its own line. It is joined with " AND " when the stored filter has
  // text, and with "WHERE " when the stored filter is empty, as the next case shows.
  EXPECT_EQ(dm.GetSQL(1, "situacao = 'A'", 0, 3),
            (TextList{"select * from nota where empresa = :EMPRESA", "WHERE estab =  3 ",
                      " AND situacao = 'A'", "ORDER BY numero"}));
  EXPECT_EQ(dm.GetSQL(2, "situacao = 'A'", 5, 3),
            (TextList{"select * from item", "", "WHERE situacao = 'A'", ""}));
  // An empty stored command gives an empty list without a dialog. An unknown code gives an empty
  // list and one error dialog.
  EXPECT_TRUE(dm.GetSQL(3, "", 0, 0).empty());  // an empty command
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_TRUE(dm.GetSQL(99, "", 0, 0).empty());
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].kind, DialogKind::kError);
  EXPECT_EQ(reporter_.dialogs[0].text, "Consulta: [99] Não localizada.");

  // This overload also hands back the raw stored texts, before any substitution. For an unknown
  // code it clears them and adds no further dialog.
  std::string comando = "old";
  std::string filtro = "old";
  std::string ordem = "old";
  EXPECT_EQ(
      dm.GetSQL(1, comando, filtro, ordem, 5, 3),
      (TextList{"select * from nota where empresa =  5 ", "WHERE estab =  3 ", "ORDER BY numero"}));
  EXPECT_EQ(comando, "select * from nota where empresa = :EMPRESA");
  EXPECT_EQ(filtro, "WHERE estab = :estab");
  EXPECT_EQ(ordem, "ORDER BY numero");
  EXPECT_TRUE(dm.GetSQL(99, comando, filtro, ordem, 5, 3).empty());
  EXPECT_EQ(comando + filtro + ordem, "");
  EXPECT_EQ(reporter_.dialogs.size(), 1u);
}

TEST_F(ConnectionDMTest, GetReportReadsTheTemplateBytes) {
  use_databases();
  // Templates are read through the vreports view, which mirrors reportdef. Row 2 has a NULL
  // template.
  root().run("create table " + q(control_) +
             ".reportdef (nomereportdef varchar(40), codigoreportdef int, comandosql text, "
             "filtrosql text, ordemsql text, report longblob); create view " +
             q(control_) + ".vreports as select * from " + q(control_) +
             ".reportdef; insert into " + q(control_) +
             ".reportdef values ('Vendas', 1, 'select 1', 'where 1', 'order by 1', "
             "x'00FF27415C'), ('Vendas', 2, 'select 2', '', '', null)");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  std::string report;
  std::string comando;
  std::string where;
  std::string ordem;
  EXPECT_TRUE(ConnectionDM->GetReport("Vendas", 1, report, comando, where, ordem));
  // The length is given explicitly because the template bytes include a zero. The bytes must come
  // back exactly as the hex literal wrote them.
  EXPECT_EQ(report, std::string("\0\xFF'A\\", 5));
  EXPECT_EQ(comando, "select 1");
  EXPECT_EQ(where, "where 1");
  EXPECT_EQ(ordem, "order by 1");
  // False for a NULL template, code 0, an empty name or an unknown name. None of these calls
  // overwrites the outputs, so comando still holds the first call's text.
  EXPECT_FALSE(ConnectionDM->GetReport("Vendas", 2, report, comando, where, ordem));  // no template
  EXPECT_FALSE(ConnectionDM->GetReport("Vendas", 0, report, comando, where, ordem));
  EXPECT_FALSE(ConnectionDM->GetReport("", 1, report, comando, where, ordem));
  EXPECT_FALSE(ConnectionDM->GetReport("Compras", 1, report, comando, where, ordem));
  EXPECT_EQ(comando, "select 1");
}

TEST_F(ConnectionDMTest, LogsAndSingleFieldUpdates) {
  use_databases();
  const std::string d = q(data_);
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  TConnectionDM& dm = *ConnectionDM;
  // The user's code and name end up in every log row. The quote, the backslash and the accented
  // letters check that the values are escaped.
  dm.SetUsuarioCodigo(7);
  dm.SetUsuarioNome("Zé d'Ávila \\");
  // Before the log tables exist, InsertLog reports false, but InsertLogExclusao raises.
  EXPECT_FALSE(dm.InsertLog("t", 1, 0, "c", std::string("a"), std::string("b"), 1, 0, ""));
  EXPECT_THROW(dm.InsertLogExclusao("t", 1, 0, "d", 3, 0, ""), Error);

  root().run("create table " + d +
             ".tbl_log (id int auto_increment primary key, tabela varchar(40), chave int, "
             "chavesec int, campo varchar(40), valorantigo text, valornovo text, operacao int, "
             "codigoformdef int, nomeformdef varchar(40), usuario int, usuarionome varchar(40)); "
             "create table " +
             d +
             ".tbl_logexclusao (tabela varchar(40), chave int, chavesec int, dados text, "
             "operacao int, codigoformdef int, nomeformdef varchar(40), usuario int, "
             "usuarionome varchar(40)); create table " +
             d +
             ".Tbl_Pessoa (codigo int primary key, nome varchar(40), usuarioatu int); "
             "insert into " +
             d + ".Tbl_Pessoa values (1, 'Ana', null); create table " + d +
             ".tbl_produto (codigo int primary key, nome varchar(40)); insert into " + d +
             ".tbl_produto values (1, 'Caneta'), (2, 'Lápis')");
  const std::string log_columns =
      "select tabela, chave, chavesec, ifnull(campo, 'NULL'), ifnull(valorantigo, 'NULL'), "
      "ifnull(valornovo, 'NULL'), operacao, codigoformdef, ifnull(nomeformdef, 'NULL'), "
      "usuario, usuarionome from " +
      d + ".tbl_log order by id";

  // A null new value is logged as NULL. The access log row uses table "login", operation 2, and
  // the user passed in (9), not the module's user 7.
  EXPECT_TRUE(
      dm.InsertLog("tbl_nota", 10, 2, "obs", std::string("it's"), Variant(), 3, 44, "Notas"));
  EXPECT_TRUE(dm.InsertLogAcesso(9, "Maria"));
  EXPECT_TRUE(dm.InsertLogExclusao("tbl_nota", 10, 2, "{\"numero\": 5}", 3, 44, "Notas"));
  EXPECT_EQ(
      root().rows("select * from " + d + ".tbl_logexclusao"),
      (Rows{{"tbl_nota", "10", "2", "{\"numero\": 5}", "3", "44", "Notas", "7", "Zé d'Ávila \\"}}));

  // tbl_pessoa, in any letter case, also records who changed it.
  EXPECT_TRUE(
      dm.UpdateTable("Tbl_Pessoa", "nome", 1, 0, std::string("Beatriz"), std::string("Ana")));
  EXPECT_EQ(root().rows("select nome, usuarioatu from " + d + ".Tbl_Pessoa"),
            (Rows{{"Beatriz", "7"}}));
  // No row changed: nothing logged.
  EXPECT_FALSE(
      dm.UpdateTable("Tbl_Pessoa", "nome", 1, 0, std::string("Beatriz"), std::string("Ana")));
  // A key that matches no row also returns false and logs nothing.
  EXPECT_FALSE(dm.UpdateTable("Tbl_Pessoa", "nome", 99, 0, std::string("X"), std::string("Y")));
  // An empty text is written as NULL.
  EXPECT_TRUE(dm.UpdateTable("tbl_produto", "nome", 1, 5, std::string(), std::string("Caneta")));
  // The value equals the old one the caller saw: changed, not logged.
  EXPECT_TRUE(dm.UpdateTable("tbl_produto", "nome", 2, 0, std::string("Borracha"),
                             std::string("Borracha")));
  EXPECT_EQ(root().rows("select codigo, ifnull(nome, 'NULL') from " + d + ".tbl_produto"),
            (Rows{{"1", "NULL"}, {"2", "Borracha"}}));
  // An unknown table raises instead of returning false.
  EXPECT_THROW(dm.UpdateTable("tbl_nada", "nome", 1, 0, std::string("x"), Variant()), Error);

  // Only four rows appear: the Borracha update and the updates that changed nothing left no trace.
  EXPECT_EQ(
      root().rows(log_columns),
      (Rows{
          {"tbl_nota", "10", "2", "obs", "it's", "NULL", "3", "44", "Notas", "7", "Zé d'Ávila \\"},
          {"login", "0", "0", "NULL", "NULL", "NULL", "2", "0", "NULL", "9", "Maria"},
          {"Tbl_Pessoa", "1", "0", "nome", "Ana", "Beatriz", "1", "0", "", "7", "Zé d'Ávila \\"},
          {"tbl_produto", "1", "5", "nome", "Caneta", "", "1", "0", "", "7", "Zé d'Ávila \\"}}));
}

TEST_F(ConnectionDMTest, TableMetadataAndServerValues) {
  use_databases();
  const std::string d = q(data_);
  // The columns are declared b, a, c, but the primary key is ordered (a, b), so the two listings
  // can be told apart.
  root().run("create table " + d +
             ".itens (b int, a int, c varchar(10), primary key (a, b), key (c)); create table " +
             d + ".tbl_registro (codigo varchar(40))");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  TConnectionDM& dm = *ConnectionDM;
  const DbConnection* data = &dm.ConnectionForData();

  // Fields keep the table's column order. Primary-key-only indexes follow the key's order, and all
  // indexes add c.
  EXPECT_EQ(dm.GetTableFields(data, "itens"), (TextList{"b", "a", "c"}));
  EXPECT_EQ(dm.GetTableIndexes(data, "itens", true), (TextList{"a", "b"}));
  EXPECT_EQ(dm.GetTableIndexes(data, "itens", false), (TextList{"a", "b", "c"}));
  // An unknown table gives no indexes but makes GetTableFields raise. A null connection or an
  // empty name gives an empty list.
  EXPECT_TRUE(dm.GetTableIndexes(data, "nada", false).empty());
  EXPECT_THROW(dm.GetTableFields(data, "nada"), Error);
  EXPECT_TRUE(dm.GetTableFields(nullptr, "itens").empty());
  EXPECT_TRUE(dm.GetTableFields(data, "").empty());

  // Reads the code from tbl_registro, giving empty text while the table has no row.
  EXPECT_EQ(dm.GetRegistry(), "");
  root().run("insert into " + d + ".tbl_registro values ('7D3F-01')");
  EXPECT_EQ(dm.GetRegistry(), "7D3F-01");
  EXPECT_EQ(dm.GetServerDate(), server_date());

  const std::string bin = dm.GetMysqlBinPath();
  const std::filesystem::path basedir = root().rows("select @@basedir").at(0).at(0);
  // The path is the server's basedir with "bin" and a trailing slash.
  EXPECT_EQ(bin, (basedir / "bin").string() + "/");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(bin) / "mariadb-dump")) << bin;

  // The module's own session, the one it counts with, and two more on the data database.
  DbConnection first;
  DbConnection second;
  ASSERT_TRUE(first.connect(testing::root_settings(data_)).ok());
  ASSERT_TRUE(second.connect(testing::root_settings(data_)).ok());
  EXPECT_EQ(dm.ActiveConnections(), 4);
}

TEST_F(ConnectionDMTest, TheCheckOfTheTaxCodeTableKeepsTheComputersDate) {
  // Dates in col11 use the Brazilian short format and are stored encoded, so stored() decodes them
  // before comparing.
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed());
  const testing::ScopedBrazilianLocale brazil;
  use_databases();
  const std::string d = q(data_);
  root().run("create table " + d + ".tbl_registro (codigo varchar(40), col11 varchar(20))");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  const year_month_day today = server_date();
  const auto stored = [&] {
    return DecodeText(root().rows("select col11 from " + d + ".tbl_registro").at(0).at(0));
  };

  // True when there is no row, a NULL, an unreadable text or any date other than the server's
  // today, and the computer's date is then written. A stored date equal to the computer's date
  // still reads true while the server is a day later, which shows the comparison is against the
  // server's date.
  EXPECT_TRUE(ConnectionDM->GetCheckNCM());  // no row: never checked
  root().run("insert into " + d + ".tbl_registro values ('A', null)");
  computer_date_ = shifted(today, -1);
  EXPECT_TRUE(ConnectionDM->GetCheckNCM());  // null: never checked
  EXPECT_EQ(stored(), brazilian(shifted(today, -1)));
  EXPECT_TRUE(ConnectionDM->GetCheckNCM());  // checked yesterday
  computer_date_ = today;
  EXPECT_TRUE(ConnectionDM->GetCheckNCM());
  EXPECT_EQ(stored(), brazilian(today));
  EXPECT_FALSE(ConnectionDM->GetCheckNCM());  // checked today
  root().run("update " + d + ".tbl_registro set col11 = 'garbage'");
  EXPECT_TRUE(ConnectionDM->GetCheckNCM());
}

TEST_F(ConnectionDMTest, CreateSQLFillsTheQueryAndItsUpdateObject) {
  // CreateSQL only builds texts. The first field list names the columns, and an empty list is
  // replaced by "*". The filter becomes a WHERE line, and the ORDER BY line ends with a space.
  activate();  // no settings file: the texts need no connection
  TQuerySQL query{"tbl_item", {}, TUpdateSQL{}};
  TextList fields{"id", "nome"};
  // With key "id", the delete and modify statements match on ":OLD_id", and RefreshSQL gets three
  // lines. The third list {"id"} gives the ORDER BY.
  ConnectionDM->CreateSQL(query, fields, {"id"}, {"id"}, {}, "ativo = 1");
  EXPECT_EQ(query.SQL,
            (TextList{"SELECT id, nome  FROM tbl_item", "WHERE ativo = 1", "ORDER BY id "}));
  EXPECT_EQ(query.UpdateObject->DeleteSQL,
            (TextList{"DELETE FROM tbl_item", "WHERE", "(tbl_item.id = :OLD_id)"}));
  EXPECT_EQ(query.UpdateObject->InsertSQL,
            (TextList{"INSERT INTO tbl_item", "  (tbl_item.id, tbl_item.nome)", "VALUES",
                      "  (:id, :nome)"}));
  EXPECT_EQ(query.UpdateObject->ModifySQL,
            (TextList{"UPDATE tbl_item SET", "  id = :id,", "  nome = :nome", "WHERE",
                      "(tbl_item.id = :OLD_id)"}));
  EXPECT_EQ(query.UpdateObject->RefreshSQL.size(), 3u);

  // With the third list empty and {"nome"} in the fourth, the order is by nome and RefreshSQL is
  // cleared.
  ConnectionDM->CreateSQL(query, fields, {"id"}, {}, {"nome"}, "");
  EXPECT_EQ(query.SQL, (TextList{"SELECT id, nome  FROM tbl_item", "ORDER BY nome "}));
  EXPECT_TRUE(query.UpdateObject->RefreshSQL.empty());

  // Without keys the update object is left as it was; a query without one gets only its select.
  const TUpdateSQL before = *query.UpdateObject;
  ConnectionDM->CreateSQL(query, fields, {}, {"id"}, {}, "");
  EXPECT_EQ(query.UpdateObject->DeleteSQL, before.DeleteSQL);
  EXPECT_EQ(query.UpdateObject->InsertSQL, before.InsertSQL);
  EXPECT_EQ(query.UpdateObject->ModifySQL, before.ModifySQL);
  EXPECT_TRUE(query.UpdateObject->RefreshSQL.empty());
  TQuerySQL read_only{"tbl_item", {}, std::nullopt};
  TextList none;
  ConnectionDM->CreateSQL(read_only, none, {"id"}, {"id"}, {}, "");
  EXPECT_EQ(read_only.SQL, (TextList{"SELECT *  FROM tbl_item", "ORDER BY id "}));
  EXPECT_EQ(none, TextList{"*"});
  EXPECT_FALSE(read_only.UpdateObject);
}

TEST_F(ConnectionDMTest, ReadsTheUserFlagsForTheUserSettings) {
  // The flags now come from the module's real query. A NULL field and a missing user both read as
  // false.
  use_databases();
  root().run("create table " + q(data_) +
             ".tbl_usuario (codigo int, bloqueia_copia_grid int, exibe_historico_venda int); "
             "insert into " +
             q(data_) + ".tbl_usuario values (1, 1, null), (2, 0, 1)");
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected());
  TUsuario& usuario = Config->Usuario();
  const struct {
    int codigo;
    bool bloqueia;
    bool exibe;
  } cases[] = {{1, true, false}, {2, false, true}, {3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codigo);
    usuario.SetUsuarioCodigo(c.codigo);
    EXPECT_EQ(usuario.GetBloqueiaCopiaGrid(*ConnectionDM), c.bloqueia);
    EXPECT_EQ(usuario.GetExibeHistoricoVenda(*ConnectionDM), c.exibe);
  }
  // A query whose only field is NULL gives std::nullopt, not empty text.
  EXPECT_EQ(ConnectionDM->query_first_field("select null from dual where :codigo = 1", 1),
            std::nullopt);
}

// Runs alone (see CMakeLists.txt): it ends every session this station has on the server.
using ConnectionDMKillTest = ConnectionDMTest;

TEST_F(ConnectionDMKillTest, KillConnectionEndsTheOtherSessionsOfThisStation) {
  use_profile("mysql", "information_schema");
  DbConnection first;
  DbConnection second;
  DbConnection other_station;
  ASSERT_TRUE(first.connect(testing::root_settings()).ok());
  ASSERT_TRUE(second.connect(testing::root_settings()).ok());
  ConnectionSettings elsewhere = testing::root_settings();
  elsewhere.bind_address = "127.0.0.2";
  ASSERT_TRUE(other_station.connect(elsewhere).ok());
  activate();
  ASSERT_TRUE(TConnectionDM::IsConnected()) << ConnectionDM->GetLastMessage();

  // Ends every session from this host, the module's system session included, but the module's data
  // session stays alive.
  ConnectionDM->KillConnection();
  EXPECT_FALSE(first.ping().ok());
  EXPECT_FALSE(second.ping().ok());
  EXPECT_FALSE(ConnectionDM->ConnectionForSystem().ping().ok());
  EXPECT_TRUE(other_station.ping().ok());
  EXPECT_TRUE(ConnectionDM->ConnectionForData().ping().ok());
}

}  // namespace
}  // namespace lumetra
