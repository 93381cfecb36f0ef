// Runs the sample publication's database content, fetched from the stand-in update server, on
// the fixture's MariaDB server through the script runner, the way a database update run does:
// each version's initial script, command list and final script in turn, the module script and
// the nine personalization tables page by page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dbupdate/script_runner.h"
#include "platform/ini_file.h"
#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"
#include "support/update_server.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

using testing::kProfile;
using Rows = std::vector<std::vector<std::string>>;

class SamplePublicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto server = testing::find_stand_in_server();
    ASSERT_TRUE(server)
        << "the stand-in update server (CTest fixture update_server) is not running";
    setenv("LUMETRA_PAGE_PAUSE_MS", "0", 1);
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data_, control_);
    IniFile settings(folder_.path() / "Quelmar.ini");
    settings.write_string("Sistema", "Server", server->api());
    settings.write_string("Sistema", "CABundle", server->ca_file.string());
  }

  Rows rows(const std::string& sql) { return databases_.root().rows(sql); }
  std::string in_data(const std::string& table) const {
    return quote_identifier(data_) + "." + table;
  }
  std::string in_control(const std::string& table) const {
    return quote_identifier(control_) + "." + table;
  }
  std::string data_version() { return rows("select versao from " + in_data("tbl_versao"))[0][0]; }

  // One version as the update run takes it; false when a piece did not come or did not run.
  bool run_version(const std::string& version) {
    if (version == "1.2.7.0") {
      const std::string utf8 =
          "ALTER DATABASE %database% CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci^";
      if (!runner_.ExecuteScript(kProfile, utf8, stControle, false) ||
          !runner_.ExecuteScript(kProfile, utf8, stDados, false))
        return false;
    }
    const ServerReply<std::string> initial = api_.scriptInicial(version);
    if (!initial.ok() || !runner_.ExecuteScript(kProfile, initial.value(), stDados, true))
      return false;
    const ServerReply<JsonValue> commands = api_.scriptList(version);
    if (!commands.ok() ||
        !runner_.ExecuteScriptJson(kProfile, commands.value().rapidjson_value(), stDados, false))
      return false;
    const ServerReply<std::string> final_script = api_.scriptFinal(version);
    return final_script.ok() &&
           runner_.ExecuteScript(kProfile, final_script.value(), stDados, true);
  }

  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  Progress progress_{reporter_};
  testing::TestDatabases databases_;
  std::string data_;
  std::string control_;
  std::unique_ptr<testing::TestProfile> profile_;
  ServerConnections connections_{progress_};
  ScriptRunner runner_{connections_, progress_};
  TApiQuelmar api_;
};

TEST_F(SamplePublicationTest, VersionChainRunsWholeAndCanRunAgain) {
  databases_.root().run("create table " + in_data("tbl_versao") +
                        " (versao varchar(20) not null, atualizar int not null default 0)");
  databases_.root().run("insert into " + in_data("tbl_versao") + " values ('1.2.5.0', 0)");

  // The second pass runs every version over a database that already has it.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    databases_.root().run("update " + in_data("tbl_versao") + " set versao = '1.2.5.0'");
    std::vector<std::string> reached;
    for (std::string version = api_.nextVersao(data_version()).value();
         !version.empty() && reached.size() < 5;
         version = api_.nextVersao(data_version()).value()) {
      SCOPED_TRACE(version);
      ASSERT_TRUE(run_version(version)) << api_.LastMessage();
      reached.push_back(data_version());
    }
    EXPECT_EQ(reached, (std::vector<std::string>{"1.2.6.0", "1.2.7.0", "1.2.7.1", "1.2.8.0"}));
    EXPECT_EQ(reporter_.lines, std::vector<std::string>());  // no statement failed
    if (pass == 1) {
      EXPECT_EQ(rows("select descricao, prazo, ativo from " + in_data("tbl_forma_pagamento") +
                     " order by descricao"),
                (Rows{{"Boleto", "30", "S"},
                      {"Cartão de crédito", "32", "S"},
                      {"Cartão de débito", "0", "S"},
                      {"Dinheiro", "0", "S"}}));
    }
    // All but 1.2.7.1, whose scripts and commands insert rows whatever is there: run again, it
    // inserts them again. That is what a resumed update must not do.
    EXPECT_EQ(rows("select count(*) from " + in_data("tbl_movimento_estoque")),
              (Rows{{std::to_string(3 * pass)}}));
  }

  // The trigger of the SET TERM block records a price change.
  databases_.root().run("update " + in_data("tbl_produto") + " set preco = 12.5 where codigo = 1");
  EXPECT_EQ(
      rows("select produto, preco_anterior, preco_novo from " + in_data("tbl_historico_preco")),
      (Rows{{"1", "10.00", "12.50"}}));
  // So does the procedure of the other one.
  databases_.root().run("insert into " + in_data("tbl_venda") +
                        " (cliente, emissao, total) values (1, '2026-01-02', 5), "
                        "(1, '2026-01-03', 7.25), (2, '2026-01-03', 1)");
  databases_.root().run("call " + quote_identifier(data_) + ".sp_total_cliente(1, @total)");
  EXPECT_EQ(rows("select @total"), (Rows{{"12.25"}}));
  // The command lists altered the tables, a non-ASCII column name included.
  EXPECT_EQ(
      rows("select column_name from information_schema.columns where table_schema = '" + data_ +
           "' and table_name = 'tbl_produto' and column_name in "
           "('ncm', 'unidade', 'observação') order by column_name"),
      (Rows{{"ncm"}, {"observação"}, {"unidade"}}));
  EXPECT_EQ(rows("select default_character_set_name from information_schema.schemata where "
                 "schema_name = '" +
                 data_ + "'"),
            (Rows{{"utf8mb4"}}));
}

TEST_F(SamplePublicationTest, ModuleScriptAndPersonalizationPagesRun) {
  const ServerReply<std::string> modules = api_.Modules("REG-1");
  ASSERT_TRUE(modules.ok()) << modules.failure();
  ASSERT_TRUE(runner_.ExecuteScript(kProfile, modules.value(), stDados, true));
  // Sent in the single-byte code page and read back in it, the accent survives.
  EXPECT_EQ(rows("select nome from " + in_data("tbl_modulo") + " where codigo = 2"),
            (Rows{{"Gestão de estoque"}}));

  const char* const tables[] = {"menudef",        "formdef",  "editdef",
                                "tabledef",       "fielddef", "reportdefgeral",
                                "reportdefperso", "sqldef",   "viewdef"};
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    bool more = true;
    for (std::int32_t page = 1; more && page < 10; ++page) {
      const ServerReply<TApiQuelmar::ControlPage> reply =
          api_.DownloadControle("REG-1", "1.2.8.0", table, page);
      ASSERT_TRUE(reply.ok()) << reply.failure();
      more = reply.value().more_pages;
      const JsonValue& commands = reply.value().rows;
      if (commands.size() > 0) {
        ASSERT_TRUE(
            runner_.ExecuteScriptJson(kProfile, commands.rapidjson_value(), stControle, false));
      }
    }
  }
  EXPECT_EQ(reporter_.lines, std::vector<std::string>());  // no statement failed
  // menudef spans three pages; the rows of the last one are there too.
  EXPECT_EQ(rows("select count(*), max(codigomenudef) from " + in_control("menudef")),
            (Rows{{"13", "13"}}));
  EXPECT_EQ(rows("select nome from " + in_control("menudef") + " where codigomenudef = 13"),
            (Rows{{"Relatórios"}}));
  EXPECT_EQ(rows("select count(*) from " + in_control("vreports")),
            rows("select count(*) from " + in_control("reportdef")));
}

}  // namespace
}  // namespace lumetra
