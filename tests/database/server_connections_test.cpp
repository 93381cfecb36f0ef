// Tests of the connections to a profile's two databases and the checks made on them, against
// the fixture's MariaDB server.
#include "database/server_connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/tcp_relay.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

using testing::kProfile;
using Lines = std::vector<std::string>;

std::string literal(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// The client library takes its default port from MYSQL_TCP_PORT once, when it starts: pointing
// it at the fixture server lets a profile without a port reach that server.
const bool kDefaultPortIsTheFixtureServer = [] {
  const char* build = std::getenv("LUMETRA_BUILD_DIR");
  std::ifstream file(std::string(build ? build : ".") + "/mariadb/port");
  std::string port;
  if (file >> port) setenv("MYSQL_TCP_PORT", port.c_str(), 1);
  return true;
}();

class ServerConnectionsTest : public ::testing::Test {
 protected:
  // Writes the profile; extra lines win over the generated ones.
  void use_profile(const std::string& data, const std::string& control,
                   const std::string& extra_lines = std::string()) {
    profile_.reset();
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data, control,
                                                      extra_lines);
  }
  std::string value(TServerType type, const std::string& sql) {
    Result<QueryResult> result = (*connections_.field(type))->query(sql);
    return result.ok() ? result.value().rows.at(0).at(0) : "error: " + result.failure().message;
  }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  Progress progress_{reporter_};
  testing::TestDatabases databases_;
  std::unique_ptr<testing::TestProfile> profile_;
  ServerConnections connections_{progress_};
};

TEST_F(ServerConnectionsTest, ConnectToOpensEitherDatabaseWithTheDataServerSettings) {
  const std::string data = databases_.name("dados");
  const std::string control = databases_.name("controle");
  // The control server's own keys are for the backup only.
  use_profile(data, control, "ControleServidor=no-such-host.invalid\nControlePorta=1\n");

  ASSERT_TRUE(connections_.ConnectTo(kProfile, stDados));
  ASSERT_TRUE(connections_.ConnectTo(kProfile, stControle));
  EXPECT_EQ(value(stDados, "select database()"), data);
  EXPECT_EQ(value(stControle, "select database()"), control);
  EXPECT_EQ(value(stControle, "select concat(@@tx_isolation, ' ', @@character_set_client)"),
            "READ-COMMITTED utf8mb4");
  // Several statements in one call, as the update's scripts send them.
  ASSERT_TRUE(
      connections_.ZCDados->execute("create table t (a int); insert into t values (1)").ok());
  EXPECT_TRUE(reporter_.lines.empty());

  // Opening again gives a new session.
  const std::string first = value(stDados, "select connection_id()");
  ASSERT_TRUE(connections_.ConnectTo(kProfile, stDados));
  EXPECT_NE(value(stDados, "select connection_id()"), first);

  EXPECT_TRUE(connections_.DisconnectTo(stDados));
  EXPECT_TRUE(connections_.DisconnectTo(stControle));
  EXPECT_EQ(connections_.ZCDados, nullptr);
  EXPECT_EQ(connections_.ZCControle, nullptr);
  EXPECT_FALSE(connections_.ConnectTo(kProfile, static_cast<TServerType>(2)));
  EXPECT_FALSE(connections_.DisconnectTo(static_cast<TServerType>(2)));
}

TEST_F(ServerConnectionsTest, PortZeroOrMissingUsesTheLibraryDefault) {
  const std::string data = databases_.name("dados");
  for (const char* porta : {"Porta=0\n", "Porta=\n"}) {
    SCOPED_TRACE(porta);
    use_profile(data, data, porta);
    EXPECT_TRUE(connections_.ConnectTo(kProfile, stDados))
        << ::testing::PrintToString(reporter_.lines);
  }
  use_profile(data, data, "Porta=1\n");  // a port greater than 0 is used as it is
  EXPECT_FALSE(connections_.ConnectTo(kProfile, stDados));
}

TEST_F(ServerConnectionsTest, ConnectToReportsWhichServerFailed) {
  const std::string data = databases_.name("dados");
  const std::string missing = databases_.name("controle", false);
  use_profile(data, missing);
  EXPECT_FALSE(connections_.ConnectTo(kProfile, stControle));
  use_profile(data, data, "Porta=1\n");
  EXPECT_FALSE(connections_.ConnectTo(kProfile, stDados));
  ASSERT_EQ(reporter_.lines.size(), 2u);
  // The cause in Portuguese, the server and the profile; the driver's English text only in the
  // update log.
  EXPECT_EQ(reporter_.lines[0],
            "Erro ao conectar ao servidor de controle: o banco de dados não existe no servidor "
            "(servidor 127.0.0.1:" +
                std::to_string(testing::test_server_port()) + ", conexão \"" + kProfile + "\")");
  EXPECT_EQ(reporter_.lines[1],
            std::string(
                "Erro ao conectar ao servidor de dados: o servidor de banco de dados não respondeu "
                "(servidor 127.0.0.1:1, conexão \"") +
                kProfile + "\")");
  EXPECT_NE(connections_.ZCDados, nullptr);  // the object stays, closed
  EXPECT_FALSE(connections_.ZCDados->connected());
}

TEST_F(ServerConnectionsTest, CheckDatabaseFindsBothIgnoringLetterCase) {
  const std::string data = databases_.name("dados");
  const std::string control = databases_.name("controle");
  use_profile(data, control, "ControleAlias=" + databases_.name("CONTROLE", false) + "\n");
  EXPECT_TRUE(connections_.CheckDatabase(kProfile, true));
  EXPECT_TRUE(reporter_.dialogs.empty());
  EXPECT_TRUE(reporter_.lines.empty());
}

TEST_F(ServerConnectionsTest, CheckDatabaseCreatesOnlyTheMissingOneWhenAskedToAndYes) {
  const std::string data = databases_.name("dados");
  // Quoted as an identifier, a name with a backtick, a quote, a space and accents is created as
  // it is.
  const std::string control = databases_.name("con`tr'ole ação", false);
  use_profile(data, control);

  EXPECT_FALSE(connections_.CheckDatabase(kProfile, false));
  EXPECT_TRUE(reporter_.dialogs.empty());

  reporter_.answer_yes = false;
  EXPECT_FALSE(connections_.CheckDatabase(kProfile, true));
  ASSERT_EQ(reporter_.dialogs.size(), 1u);
  EXPECT_EQ(reporter_.dialogs[0].text, "Banco de dados não existe. Deseja criá-lo?");
  EXPECT_TRUE(reporter_.lines.empty());

  reporter_.answer_yes = true;
  EXPECT_TRUE(connections_.CheckDatabase(kProfile, true));
  EXPECT_EQ(reporter_.lines, (Lines{"Criando o banco de dados: " + data,
                                    "Criando o banco de dados: " + control, "Bancos criados"}));
  // The data database was there already and is left as it was.
  EXPECT_EQ(databases_.root().rows("select schema_name, default_collation_name from "
                                   "information_schema.schemata where schema_name in (" +
                                   literal(data) + ", " + literal(control) + ") order by 1"),
            (std::vector<std::vector<std::string>>{{control, "utf8mb4_unicode_ci"},
                                                   {data, "latin1_swedish_ci"}}));
}

TEST_F(ServerConnectionsTest, CheckDatabaseWithoutServerReportsAndAsksNothing) {
  testing::TempFolder program_folder;
  const testing::ScopedUpdateLog log(program_folder.path());
  use_profile("a", "b", "Porta=1\n");
  EXPECT_FALSE(connections_.CheckDatabase(kProfile, true));
  EXPECT_NE(testing::read_update_log(program_folder.path())
                .find(": Texto do cliente do banco de dados: Can't connect"),
            std::string::npos)
      << testing::read_update_log(program_folder.path());
  EXPECT_TRUE(reporter_.dialogs.empty());
  ASSERT_EQ(reporter_.lines.size(), 1u);
  EXPECT_EQ(
      reporter_.lines[0],
      std::string("Erro na conexão de banco de dados: o servidor de banco de dados não respondeu "
                  "(servidor 127.0.0.1:1, conexão \"") +
          kProfile + "\")");
}

TEST_F(ServerConnectionsTest, ConexoesAtivasCountsOtherStationsOnTheProfilesDatabases) {
  const std::string data = databases_.name("dados");
  const std::string control = databases_.name("controle");
  const std::string other = databases_.name("outro");
  use_profile(data, control);
  // Sessions of this station never count, whatever database they use.
  DbConnection local;
  ASSERT_TRUE(local.connect(testing::root_settings(data)).ok());
  const auto elsewhere = testing::station_session(other);  // not one of the profile's databases

  const auto first = testing::station_session(data);
  EXPECT_FALSE(connections_.ConexoesAtivas(kProfile));
  EXPECT_TRUE(reporter_.lines.empty());

  const auto second = testing::station_session(control);
  EXPECT_TRUE(connections_.ConexoesAtivas(kProfile));
  EXPECT_EQ(reporter_.lines, (Lines{"ESTAÇÕES CONECTADAS:", "127.0.0.2", "127.0.0.2"}));
  EXPECT_EQ(connections_.ZCDados, nullptr);  // closed again
}

TEST_F(ServerConnectionsTest, ConexoesAtivasKnowsItsOwnSessionByWhatTheServerSees) {
  const std::string data = databases_.name("dados");
  // The server sees this computer as 127.0.0.3: neither its name, nor the address its name
  // resolves to, nor "localhost", as on a real network.
  const testing::TcpRelay relay(testing::test_server_port(), "127.0.0.3");
  use_profile(data, databases_.name("controle"), "Porta=" + std::to_string(relay.port()) + "\n");

  const auto first = testing::station_session(data);
  EXPECT_FALSE(connections_.ConexoesAtivas(kProfile));  // one other station, not two
  EXPECT_TRUE(reporter_.lines.empty()) << ::testing::PrintToString(reporter_.lines);

  const auto second = testing::station_session(data);
  EXPECT_TRUE(connections_.ConexoesAtivas(kProfile));
  EXPECT_EQ(reporter_.lines, (Lines{"ESTAÇÕES CONECTADAS:", "127.0.0.2", "127.0.0.2"}));
}

TEST_F(ServerConnectionsTest, ConexoesAtivasIsFalseWithoutServer) {
  use_profile("a", "b", "Porta=1\n");
  EXPECT_FALSE(connections_.ConexoesAtivas(kProfile));
  ASSERT_EQ(reporter_.lines.size(), 1u);
  EXPECT_EQ(reporter_.lines[0].rfind("Erro ao conectar ao servidor de dados: ", 0), 0u);
}

TEST_F(ServerConnectionsTest, ReadRegistroVersaoReadsCodeAndVersion) {
  const std::string data = databases_.name("dados");
  use_profile(data, data);
  std::string registro = "old";
  std::string versao = "old";
  // A table that cannot be read: false, with the table, the database and the server named.
  EXPECT_FALSE(connections_.ReadRegistroVersao(kProfile, registro, versao));
  EXPECT_EQ(registro, "");
  EXPECT_EQ(versao, "");
  EXPECT_EQ(
      reporter_.lines,
      (Lines{"Não foi possível ler a tabela tbl_registro do banco de dados \"" + data +
             "\": falta uma tabela no banco de dados (servidor 127.0.0.1:" +
             std::to_string(testing::test_server_port()) + ", conexão \"" + kProfile + "\")"}));
  reporter_.lines.clear();

  databases_.root().run("create table " + quote_identifier(data) +
                        ".tbl_registro (id int, codigo varchar(40)); create table " +
                        quote_identifier(data) +
                        ".tbl_versao (versao varchar(20), atualizar int); "
                        "insert into " +
                        quote_identifier(data) + ".tbl_registro values (1, 'ABC-123')");
  EXPECT_FALSE(connections_.ReadRegistroVersao(kProfile, registro, versao));
  EXPECT_EQ(registro, "ABC-123");
  // An empty table is named before the line that says the version could not be read.
  EXPECT_EQ(reporter_.lines, (Lines{"A tabela tbl_versao do banco de dados \"" + data +
                                        "\" não tem versao (tabela vazia ou valor em branco)",
                                    "NÃO FOI POSSÍVEL BUSCAR A VERSÃO DO BANCO DE DADOS."}));

  databases_.root().run("insert into " + quote_identifier(data) +
                        ".tbl_versao values ('1.2.7.0', 0)");
  EXPECT_TRUE(connections_.ReadRegistroVersao(kProfile, registro, versao));
  EXPECT_EQ(registro, "ABC-123");
  EXPECT_EQ(versao, "1.2.7.0");
  EXPECT_EQ(reporter_.lines.size(), 2u);
  EXPECT_EQ(connections_.ZCDados, nullptr);
}

TEST_F(ServerConnectionsTest, AStatementWaitingForALockNamesWhoHoldsIt) {
  const std::string data = databases_.name("dados");
  use_profile(data, databases_.name("controle"));
  // Another station's session keeps a row locked in an open transaction.
  DbConnection holder;
  ConnectionSettings holder_settings = testing::root_settings(data);
  holder_settings.multi_statements = true;
  ASSERT_TRUE(holder.connect(holder_settings).ok());
  ASSERT_TRUE(holder
                  .execute("create table t (id int primary key, v int) engine=InnoDB;"
                           "insert into t values (1, 0)")
                  .ok());
  ASSERT_TRUE(holder.execute("start transaction; update t set v = 1 where id = 1").ok());

  ASSERT_TRUE(connections_.ConnectTo(kProfile, stDados));
  DbConnection& waiting = *connections_.ZCDados;
  // The server's own limit ends the wait after the line was shown.
  ASSERT_TRUE(waiting.execute("set session innodb_lock_wait_timeout = 8").ok());
  EXPECT_FALSE(waiting.execute("update t set v = 2 where id = 1").ok());

  const std::string expected = "Comando aguardando há 5 s um bloqueio de outra sessão: ";
  const std::string session = "(sessão " + std::to_string(holder.session_id()) + ")";
  const auto line = std::find_if(reporter_.lines.begin(), reporter_.lines.end(), [&](auto& l) {
    return l.rfind(expected, 0) == 0 && l.find(session) != std::string::npos;
  });
  ASSERT_NE(line, reporter_.lines.end()) << ::testing::PrintToString(reporter_.lines);
  EXPECT_NE(line->find(", sem comando em andamento (transação aberta)."), std::string::npos)
      << *line;
  // The window was let paint while the statement waited.
  EXPECT_GE(reporter_.events_processed, 5);
}

}  // namespace
}  // namespace lumetra
