// Tests of the database stage against the fixture's MariaDB server and stand-in update servers:
// the sample publication from its first version to its newest, the switches, servers and
// databases that fail on the way, and two runs at once.
#include "dbupdate/database_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/error.h"
#include "platform/ini_file.h"
#include "platform/sha256.h"
#include "support/error_text.h"
#include "support/mariadb_server.h"
#include "support/own_update_server.h"
#include "support/recording_reporter.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"
#include "support/update_log.h"
#include "support/update_server.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::kProfile;
using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kBusy =
    "Outra atualização deste banco de dados está em andamento. Aguarde o término e refaça a "
    "atualização.";
constexpr const char* kServerFailed = "Falha ao conectar no servidor de atualização";
constexpr const char* kRedo = "Refaça a atualização";
constexpr const char* kPreparing = "Preparando atualização do banco de dados...";
constexpr const char* kTables = "Atualizando tabelas do banco de dados...";
constexpr const char* kFinishing = "Finalizando atualização do banco de dados...";
constexpr const char* kModules = "Atualizando módulos habilitados...";
constexpr const char* kNoDataServer = "Erro ao conectar ao servidor de dados: *";
constexpr const char* kIncomplete =
    "A personalização não foi aplicada por completo; a atualização foi interrompida. Refaça a "
    "atualização.";
constexpr const char* kLockLost =
    "A reserva do banco de dados para esta atualização foi perdida (a conexão dela caiu ou foi "
    "encerrada); a atualização parou sem outras alterações. Refaça a atualização.";
constexpr DatabaseUpdateSwitches kNoChecks{true, true, false};  // -iu -ib
constexpr DatabaseUpdateSwitches kOnlyPersonalization{true, true, true};

const Lines kPersonalizationSection = {
    "", "========== PERSONALIZAÇÃO ==========", "* Atualizando personalização...", kModules};

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

Lines read_lines(const fs::path& path) {
  Lines lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

Lines last(const Lines& lines, std::size_t n) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

// actual, with each line that matches its pattern in expected ("text*": any line starting
// with text) replaced by that pattern, so that EXPECT_EQ shows only real differences.
Lines matched(Lines actual, const Lines& expected) {
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    const std::string& pattern = expected[i];
    if (!pattern.empty() && pattern.back() == '*' &&
        actual[i].rfind(pattern.substr(0, pattern.size() - 1), 0) == 0)
      actual[i] = pattern;
  }
  return actual;
}

// One line each, for failure messages that show every line.
std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// True when expected occur in lines in this order (with other lines between them).
bool in_order(const Lines& lines, const Lines& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A publication of the test's own, served by a stand-in of its own; it may change while the
// stage runs, the stand-in reads it on every request.
class OwnPublication {
 public:
  void version(const std::string& name, const std::string& initial,
               const std::string& final_script) {
    write_file(folder_.path() / "banco" / name / "inicial.sql", initial);
    write_file(folder_.path() / "banco" / name / "final.sql", final_script);
  }
  // Version 1.2.6.0, whose initial script records that it ran and then takes its time.
  void slow_version(int seconds) {
    version("1.2.6.0",
            "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)^INSERT INTO tbl_execucao VALUES (1)^"
            "DO SLEEP(" +
                std::to_string(seconds) + ")",
            "UPDATE tbl_versao SET versao = '1.2.6.0'");
  }
  // The version's command list: one element per command, in order.
  void commands(const std::string& name, const Lines& list) {
    std::string json = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
      json += std::string(i > 0 ? "," : "") + "{\"comando\": \"" + list[i] + "\", \"seq\": \"" +
              std::to_string(i + 1) + "\"}";
    write_file(folder_.path() / "banco" / name / "tabelas.json", json + "]");
  }
  void clear_versions() { fs::remove_all(folder_.path() / "banco"); }
  // A page as the stand-in reads it; text that is not JSON makes it answer with 500.
  void page_text(const std::string& table, int page, const std::string& text) {
    write_file(folder_.path() / "personalizacao" / table / (std::to_string(page) + ".json"), text);
  }
  // count pages of the personalization table, each with one command of its own.
  void pages(const std::string& table, int count) {
    for (int page = 1; page <= count; ++page)
      write_file(folder_.path() / "personalizacao" / table / (std::to_string(page) + ".json"),
                 "[{\"comando\": \"DO " + std::to_string(page) + "\"}]");
  }
  const testing::OwnUpdateServer& server() const { return server_; }

 private:
  testing::TempFolder folder_;
  testing::OwnUpdateServer server_{folder_.path()};
};

std::string moves_to(const std::string& version) {
  return "UPDATE tbl_versao SET versao = '" + version + "'";
}

class DatabaseUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<testing::StandInServer> server = testing::find_stand_in_server();
    ASSERT_TRUE(server)
        << "the stand-in update server (CTest fixture update_server) is not running";
    fixture_ = *server;
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, "", "");
    settings().write_string("Sistema", "CABundle", fixture_.ca_file.string());
    use_server(fixture_.api());
    prepare_databases("1.2.5.0");
    UpdateServer = std::make_unique<TApiQuelmar>();
    plan(13);
  }
  void TearDown() override { UpdateServer.reset(); }

  // Fresh data and control databases; the data database at version, its update flag at 0, and
  // every change of tbl_versao recorded by a trigger.
  void prepare_databases(const std::string& version) {
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    set_profile("Alias", data_);
    set_profile("ControleAlias", control_);
    run("create table " + in_data("tbl_versao") +
        " (versao varchar(20) not null, atualizar int not null default 0)");
    run("insert into " + in_data("tbl_versao") + " values ('" + version + "', 0)");
    run("create table " + in_data("tbl_registro") + " (codigo varchar(40) not null)");
    run("insert into " + in_data("tbl_registro") + " values ('REG-1')");
    run("create table " + in_data("tbl_versao_historico") +
        " (n int auto_increment primary key, versao varchar(20), atualizar int)");
    run("create trigger " + in_data("tbl_versao_mudou") + " after update on " +
        in_data("tbl_versao") + " for each row insert into " + in_data("tbl_versao_historico") +
        " (versao, atualizar) values (new.versao, new.atualizar)");
  }
  // The update run's plan before the stage starts.
  void plan(int steps) {
    progress_.FProgressEtapaAtual = 0;
    progress_.FProgressTotalEtapas = 0;
    progress_.AddEtapas(steps);
  }

  bool update(DatabaseUpdateSwitches switches = kNoChecks, const std::string& from = "1.2.5.0",
              const std::string& available = "1.2.8.0", const std::string& registro = "REG-1") {
    DatabaseUpdate stage(progress_, connections_, folder_.path(), switches);
    return stage.AtualizaBancoDadosApi(kProfile, registro, from, available);
  }

  IniFile settings() { return IniFile(folder_.path() / "Quelmar.ini"); }
  void use_server(const std::string& base) { settings().write_string("Sistema", "Server", base); }
  void set_profile(const std::string& key, const std::string& value) {
    settings().write_string(kProfile, key, value);
  }

  void run(const std::string& sql) { databases_.root().run(sql); }
  Rows rows(const std::string& sql) { return databases_.root().rows(sql); }
  std::string in_data(const std::string& table) const {
    return quote_identifier(data_) + "." + table;
  }
  std::string in_control(const std::string& table) const {
    return quote_identifier(control_) + "." + table;
  }
  Rows version_row() { return rows("select versao, atualizar from " + in_data("tbl_versao")); }
  // Every change of tbl_versao, as (versao, atualizar) after it.
  Rows flag_history() {
    return rows("select versao, atualizar from " + in_data("tbl_versao_historico") + " order by n");
  }
  Lines tables(const std::string& database) {
    Lines names;
    for (const auto& row : rows("select table_name from information_schema.tables where "
                                "table_schema = '" +
                                database + "' order by table_name"))
      names.push_back(row[0]);
    return names;
  }
  std::string charset(const std::string& database) {
    return rows(
        "select default_character_set_name from information_schema.schemata where "
        "schema_name = '" +
        database + "'")[0][0];
  }

  // Runs action once, the first time condition holds while the front end processes events.
  void when(std::function<bool()> condition, std::function<void()> action) {
    triggers_.push_back({std::move(condition), std::move(action), false});
    reporter_.hook = [this] {
      for (Trigger& trigger : triggers_) {
        if (trigger.done || !trigger.condition()) continue;
        trigger.done = true;
        trigger.action();
      }
    };
  }
  // ... the occurrence-th time that line is shown.
  void at_line(const std::string& line, int occurrence, std::function<void()> action) {
    when(
        [this, line, occurrence] {
          return std::count(reporter_.lines.begin(), reporter_.lines.end(), line) >= occurrence;
        },
        std::move(action));
  }
  // ... once the first version's final script ran: the end of the plan's third step.
  void after_first_version(std::function<void()> action) {
    when([this] { return progress_.FProgressEtapaAtual == 3 && progress_.FPercentParcial == 100; },
         std::move(action));
  }
  void forget_triggers() {
    reporter_.hook = nullptr;
    triggers_.clear();
  }

  // The stage in a child process of its own, as another station would run it: its own client,
  // connections and lines (written to lines_file). Exit status 0 true, 1 false, 2 raised.
  pid_t start_elsewhere(const fs::path& lines_file) {
    // The child must not share this process's server connections or update log.
    UpdateServer.reset();
    close_update_log();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int status = 2;
    try {
      UpdateLogEnabled = false;
      testing::RecordingReporter reporter;
      Progress progress(reporter);
      ServerConnections connections(progress);
      UpdateServer = std::make_unique<TApiQuelmar>();
      DatabaseUpdate stage(progress, connections, folder_.path(), kNoChecks);
      status = stage.AtualizaBancoDadosApi(kProfile, "REG-1", "1.2.5.0", "1.2.6.0") ? 0 : 1;
      std::ofstream out(lines_file);
      for (const std::string& line : reporter.lines) out << line << "\n";
    } catch (...) {
    }
    _exit(status);
  }

  // Waits until a run elsewhere runs a statement like pause ("DO SLEEP" by default) on the
  // data database.
  void wait_for_its_pause(const std::string& pause = "DO SLEEP%") {
    const std::string sleeping =
        "select count(*) from information_schema.processlist where db = '" + data_ +
        "' and info like '" + pause + "'";
    for (int tries = 0; rows(sleeping) == Rows{{"0"}}; ++tries) {
      ASSERT_LT(tries, 1000) << "the run never reached its pause";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Kills a run started elsewhere with SIGKILL once it runs a "DO SLEEP" statement on the data
  // database.
  void kill_in_its_pause(pid_t run, const std::string& pause = "DO SLEEP%") {
    wait_for_its_pause(pause);
    kill(run, SIGKILL);
    EXPECT_EQ(exit_status(run), -1);
  }
  // Ends the session that holds the update lock of the data database, as a server restart or
  // a proxy dropping an idle link would.
  void kill_lock_session() {
    const Rows holder =
        rows("select is_used_lock(concat('lumetra_atualizacao_', md5('" + data_ + "')))");
    ASSERT_FALSE(holder.empty() || holder[0][0].empty()) << "nobody holds the lock";
    run("kill " + holder[0][0]);
  }

  struct Trigger {
    std::function<bool()> condition;
    std::function<void()> action;
    bool done;
  };

  testing::StandInServer fixture_;
  testing::TempFolder folder_;
  testing::ScopedUpdateLog update_log_{folder_.path()};
  testing::ScopedEnv page_pause_{"LUMETRA_PAGE_PAUSE_MS", "0"};
  testing::RecordingReporter reporter_;
  Progress progress_{reporter_};
  testing::TestDatabases databases_;
  std::string data_;
  std::string control_;
  std::unique_ptr<testing::TestProfile> profile_;
  ServerConnections connections_{progress_};
  std::vector<Trigger> triggers_;
};

TEST_F(DatabaseUpdateTest, SampleRunsFromItsFirstVersionToTheNewest) {
  ASSERT_TRUE(update()) << ::testing::PrintToString(reporter_.lines);

  EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
  // The flag goes up for each version and down once, at the very end.
  EXPECT_EQ(flag_history(), (Rows{{"1.2.5.0", "1"},
                                  {"1.2.6.0", "1"},
                                  {"1.2.6.0", "1"},
                                  {"1.2.7.0", "1"},
                                  {"1.2.7.0", "1"},
                                  {"1.2.7.1", "1"},
                                  {"1.2.7.1", "1"},
                                  {"1.2.8.0", "1"},
                                  {"1.2.8.0", "0"}}));
  // The journal of the versions stays, empty.
  EXPECT_EQ(tables(data_),
            (Lines{"lumetra_journal", "tbl_cliente", "tbl_forma_pagamento", "tbl_historico_preco",
                   "tbl_modulo", "tbl_movimento_estoque", "tbl_produto", "tbl_registro",
                   "tbl_venda", "tbl_versao", "tbl_versao_historico"}));
  EXPECT_EQ(rows("select count(*) from " + in_data("lumetra_journal")), (Rows{{"0"}}));
  EXPECT_EQ(tables(control_), (Lines{"editdef", "fielddef", "formdef", "menudef", "reportdef",
                                     "sqldef", "tabledef", "vreports"}));
  EXPECT_EQ(charset(data_), "utf8mb4");
  EXPECT_EQ(charset(control_), "utf8mb4");
  EXPECT_EQ(rows("select nome from " + in_data("tbl_modulo") + " where codigo = 2"),
            (Rows{{"Gestão de estoque"}}));
  // menudef comes in three pages, editdef in one whose "morepages" is false: all rows count.
  EXPECT_EQ(rows("select count(*) from " + in_control("menudef")), (Rows{{"13"}}));
  EXPECT_EQ(rows("select count(*) from " + in_control("editdef")), (Rows{{"4"}}));

  // Three further versions grew the plan by 9, and every step planned was taken.
  EXPECT_EQ(progress_.FProgressTotalEtapas, 22);
  EXPECT_EQ(progress_.FProgressEtapaAtual, 22);
  Lines expected;
  const char* versions[] = {"1.2.6.0", "1.2.7.0", "1.2.7.1", "1.2.8.0"};
  for (int version = 0; version < 4; ++version) {
    // Each version says so as it starts, counted among the versions to run.
    expected.push_back("Aplicando a versão " + std::string(versions[version]) + " (" +
                       std::to_string(version + 1) + " de 4)...");
    expected.insert(expected.end(), {kPreparing, kTables, kFinishing});
  }
  expected.insert(expected.end(), kPersonalizationSection.begin(), kPersonalizationSection.end());
  expected.insert(
      expected.end(),
      {"Atualizando menus da personalização...", "Atualizando janelas da personalização...",
       "Atualizando componentes da personalização...", "Atualizando tabelas da personalização...",
       "Atualizando campos da personalização...", "Atualizando relatórios da personalização...",
       "Atualizando relatórios personalizados...", "Atualizando comandos da personalização...",
       "Atualizando visualizações da personalização..."});
  EXPECT_EQ(reporter_.lines, expected);

  const Lines log = update_log_.lines();
  EXPECT_TRUE(in_order(log, {"IGNORANDO O BACKUP ANTES DE ATUALIZAR O BANCO DE DADOS",
                             "Atualizando estrutura do banco de dados...",
                             "ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO 1.2.6.0",
                             "EXECUTANDO COMANDOS INICIAIS... AGUARDE...",
                             "Etapa 1/13: Preparando atualização do banco de dados...",
                             "EXECUTANDO ATUALIZACAO TABELAS... AGUARDE...",
                             "Etapa 2/13: Atualizando tabelas do banco de dados...",
                             "EXECUTANDO COMANDOS FINAIS... AGUARDE...",
                             "Etapa 3/13: Finalizando atualização do banco de dados...",
                             "ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO 1.2.7.0",
                             "Etapa 4/16: Preparando atualização do banco de dados...",
                             "ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO 1.2.7.1",
                             "Etapa 7/19: Preparando atualização do banco de dados...",
                             "ATUALIZANDO ESTRUTURA DO BANCO DE DADOS PARA A VERSÃO 1.2.8.0",
                             "Etapa 12/22: Finalizando atualização do banco de dados...",
                             "Atualizando personalização... AGUARDE...",
                             "Atualizando módulos habilitados... AGUARDE...",
                             "Etapa 13/22: Atualizando módulos habilitados...",
                             "Baixando menus...",
                             "Atualizando 14 menus...",
                             "Baixando janelas...",
                             "Atualizando 5 janelas...",
                             "Baixando componentes...",
                             "Atualizando 5 componentes...",
                             "Baixando tabelas...",
                             "Atualizando 4 tabelas...",
                             "Baixando campos...",
                             "Atualizando 7 campos...",
                             "Baixando relatórios...",
                             "Atualizando 3 relatórios...",
                             "Baixando relatórios personalizados...",
                             "Atualizando 1 relatórios personalizados...",
                             "Baixando comandos...",
                             "Atualizando 3 comandos...",
                             "Etapa 22/22: Atualizando visualizações da personalização...",
                             "Baixando visualizações...",
                             "Atualizando 1 visualizações...",
                             "Atualização da personalização da versão 1.2.8.0 concluída"}))
      << joined(log);
}

TEST_F(DatabaseUpdateTest, PlanFollowsTheVersionsRun) {
  struct PlanCase {
    const char* from;
    const char* available;
    int plan;  // 13 before the stage
  };
  // The available version itself is run; with none to run the first version's steps go.
  const PlanCase cases[] = {
      {"1.2.5.0", "1.2.6.0", 13}, {"1.2.5.0", "1.2.7.0", 16}, {"1.2.8.0", "1.2.8.0", 10}};
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " up to " + c.available);
    prepare_databases(c.from);
    plan(13);
    EXPECT_TRUE(update(kNoChecks, c.from, c.available));
    EXPECT_EQ(version_row(), (Rows{{c.available, "0"}}));
    EXPECT_EQ(progress_.FProgressTotalEtapas, c.plan);
    EXPECT_EQ(progress_.FProgressEtapaAtual, c.plan);
  }
  // Already at the newest version the flag was only reset.
  EXPECT_EQ(flag_history(), (Rows{{"1.2.8.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, VersionTheServerKeepsNamingRunsOnce) {
  OwnPublication publication;
  // Its final script does not move the database on, so the server names it again.
  publication.version("1.2.6.0",
                      "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)^"
                      "INSERT INTO tbl_execucao VALUES (1)",
                      "");
  use_server(publication.server().api());
  ASSERT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));

  EXPECT_EQ(rows("select count(*) from " + in_data("tbl_execucao")), (Rows{{"1"}}));
  EXPECT_TRUE(contains(update_log_.lines(),
                       "Versão 1.2.6.0 já processada nesta execução; prosseguindo sem repetir "
                       "comandos."));
  EXPECT_TRUE(in_order(reporter_.lines, kPersonalizationSection));
  EXPECT_EQ(version_row(), (Rows{{"1.2.5.0", "0"}}));
  EXPECT_EQ(progress_.FProgressTotalEtapas, 13);
}

TEST_F(DatabaseUpdateTest, OnlyVersion1270ConvertsBothDatabasesToUtf8mb4) {
  OwnPublication publication;
  use_server(publication.server().api());
  struct CharsetCase {
    const char* version;
    const char* charset;
  };
  for (const CharsetCase& c :
       {CharsetCase{"1.2.7.0", "utf8mb4"}, CharsetCase{"1.2.7.00", "latin1"}}) {
    SCOPED_TRACE(c.version);
    prepare_databases("1.2.6.0");
    run("alter database " + quote_identifier(data_) + " character set latin1");
    run("alter database " + quote_identifier(control_) + " character set latin1");
    publication.clear_versions();
    publication.version(c.version, "", moves_to(c.version));
    EXPECT_TRUE(update(kNoChecks, "1.2.6.0", c.version));
    EXPECT_EQ(version_row(), (Rows{{c.version, "0"}}));
    EXPECT_EQ(charset(control_), c.charset);
    EXPECT_EQ(charset(data_), c.charset);
  }

  // The control database comes first: when it cannot be reached, the data database is left.
  prepare_databases("1.2.6.0");
  run("alter database " + quote_identifier(data_) + " character set latin1");
  publication.clear_versions();
  publication.version("1.2.7.0", "CREATE TABLE tbl_execucao (n INT)", moves_to("1.2.7.0"));
  set_profile("ControleAlias", "lt_controle_ausente");
  reporter_.lines.clear();
  EXPECT_FALSE(update(kNoChecks, "1.2.6.0", "1.2.7.0"));
  EXPECT_EQ(
      matched(
          reporter_.lines,
          {"Aplicando a versão 1.2.7.0 (1 de 1)...",
           "Erro ao conectar ao servidor de controle: o banco de dados não existe no servidor*"}),
      (Lines{
          "Aplicando a versão 1.2.7.0 (1 de 1)...",
          "Erro ao conectar ao servidor de controle: o banco de dados não existe no servidor*"}));
  EXPECT_EQ(charset(data_), "latin1");
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "1"}}));
  EXPECT_FALSE(contains(tables(data_), "tbl_execucao"));
}

TEST_F(DatabaseUpdateTest, PersonalizationOnlySkipsTheVersionsAndResetsTheFlag) {
  testing::OwnUpdateServer server(fixture_.publication);
  use_server(server.api());
  plan(10);
  // The installation code and version are read from the database, not taken from the caller.
  ASSERT_TRUE(update(kOnlyPersonalization, "1.2.5.0", "1.2.8.0", "OUTRO"));

  EXPECT_EQ(flag_history(), (Rows{{"1.2.5.0", "0"}}));
  EXPECT_FALSE(contains(tables(data_), "tbl_cliente"));
  EXPECT_EQ(rows("select count(*) from " + in_control("menudef")), (Rows{{"13"}}));
  EXPECT_EQ(reporter_.lines.at(0), "Atualizando somente a personalização do sistema");
  EXPECT_EQ(progress_.FProgressTotalEtapas, 10);
  EXPECT_EQ(progress_.FProgressEtapaAtual, 10);

  int next_version_requests = 0;
  int personalization_requests = 0;
  for (const std::string& target : server.request_targets()) {
    if (target.rfind("/api/V1/update/nextversao?", 0) == 0) ++next_version_requests;
    if (target.rfind("/api/V1/update/scriptcontrole?registro=REG-1&versao=1.2.5.0&", 0) == 0)
      ++personalization_requests;
  }
  EXPECT_EQ(next_version_requests, 1);
  EXPECT_EQ(personalization_requests, 13);  // every page of the nine tables, once
}

TEST_F(DatabaseUpdateTest, PreconditionsStopTheStageBeforeAnyChange) {
  const auto expect_refused = [&](DatabaseUpdateSwitches switches, const char* available,
                                  const Lines& tail) {
    reporter_.lines.clear();
    EXPECT_FALSE(update(switches, "1.2.5.0", available));
    EXPECT_EQ(last(reporter_.lines, tail.size()), tail);
    EXPECT_TRUE(flag_history().empty());
  };
  {
    SCOPED_TRACE("other stations connected");
    const auto first = testing::station_session(data_);
    const auto second = testing::station_session(control_);
    expect_refused(
        {false, true, false}, "1.2.8.0",
        {"ESTAÇÕES CONECTADAS:", "127.0.0.2", "127.0.0.2",
         "Feche todos os programas conectados ao servidor", "antes de continuar a atualização."});
  }
  {
    SCOPED_TRACE("no version available");
    expect_refused(kNoChecks, "",
                   {"Não há atualização disponível no servidor de atualizações",
                    "Entre em contato com o suporte"});
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "backup"));
  {
    SCOPED_TRACE("a restore of a backup left unfinished since the run began");
    run("create table " + in_data("lumetra_restauracao") +
        " (backup varchar(1024), estacao varchar(255), iniciada_em datetime)");
    run("insert into " + in_data("lumetra_restauracao") +
        " values ('/srv/quelmar/backup/202612130259', '10.0.0.7:51234', '2026-12-13 03:12:00')");
    expect_refused(kNoChecks, "1.2.8.0",
                   {"Restauração de backup interrompida: os bancos de dados estão incompletos "
                    "(backup /srv/quelmar/backup/202612130259, iniciada em 13/12/2026 03:12:00 na "
                    "estação 10.0.0.7). Execute a restauração novamente para concluí-la: lumetra "
                    "--restore /srv/quelmar/backup/202612130259"});
    run("drop table " + in_data("lumetra_restauracao"));
  }
  {
    SCOPED_TRACE("backup failed");
    write_file(folder_.path() / "mysqldump", "#!/bin/sh\nexit 1\n");
    fs::permissions(folder_.path() / "mysqldump", fs::perms::owner_all);
    expect_refused({true, false, false}, "1.2.8.0",
                   {"Erro ao efetuar backup.", "Atualização do banco de dados encerrada.",
                    "Entre em contato com o suporte."});
  }
}

TEST_F(DatabaseUpdateTest, BackupIsTakenBeforeTheFirstChangeUnlessIgnored) {
  ASSERT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
  EXPECT_FALSE(fs::exists(folder_.path() / "backup"));
  EXPECT_TRUE(
      contains(update_log_.lines(), "IGNORANDO O BACKUP ANTES DE ATUALIZAR O BANCO DE DADOS"));

  ASSERT_TRUE(update({true, false, false}, "1.2.6.0", "1.2.7.0"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.7.0", "0"}}));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(folder_.path() / "backup"))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  // The dump holds the database as it was before the version ran.
  const std::string dump = testing::read_whole_file(backups[0] / "shop.sql");
  EXPECT_NE(dump.find("('1.2.6.0',0)"), std::string::npos);
  const Lines log = update_log_.lines();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "IGNORANDO O BACKUP ANTES DE ATUALIZAR O BANCO DE DADOS"),
      1);
}

TEST_F(DatabaseUpdateTest, ServerFailingInTheMiddleOfAVersionFailsItAndALaterRunResumes) {
  struct FailureCase {
    const char* what;
    const char* step;   // the second version's step at which the server goes wrong
    const char* fault;  // what the client is then pointed at, below the fixture's origin
    Lines tail;         // the last lines shown, from the step on
  };
  const std::string status_500 =
      "): Erro de conexão no servidor HTTP/1.1 500 Internal Server Error";
  const std::string failed = "Falha na requisição ao servidor de atualização (update/";
  const std::string invalid = "Resposta inválida do servidor de atualização (update/";
  const FailureCase cases[] = {
      {"initial script answered with 500",
       kPreparing,
       "/reply/server-error/",
       {kPreparing, kServerFailed, kRedo, failed + "scriptinicial?versao=1.2.7.0" + status_500}},
      {"initial script answered with 404",
       kPreparing,
       "/nada/",
       {kPreparing, kServerFailed, kRedo,
        failed + "scriptinicial?versao=1.2.7.0): Erro de conexão no servidor HTTP/1.1 404*"}},
      {"initial script without any reply",
       kPreparing,
       nullptr,
       {kPreparing, kServerFailed, kRedo,
        failed + "scriptinicial?versao=1.2.7.0): Erro de conexão no servidor *"}},
      {"initial script that is not JSON",
       kPreparing,
       "/reply/not-json/",
       {kPreparing, kServerFailed, kRedo, invalid + "scriptinicial?versao=1.2.7.0): *"}},
      {"command list refused with 500",
       kTables,
       "/reply/server-error/",
       {kTables, kServerFailed, kRedo, failed + "scriptlist?versao=1.2.7.0" + status_500}},
      {"command list without data",
       kTables,
       "/reply/no-data/",
       {kTables, kServerFailed, kRedo,
        invalid + "scriptlist?versao=1.2.7.0): Value 'data' not found"}},
      {"command without comando",
       kTables,
       "/reply/no-comando/",
       {kTables, kServerFailed, kRedo, "Value 'comando' not found"}},
      {"final script that is not JSON",
       kFinishing,
       "/reply/not-json/",
       {kFinishing, kServerFailed, kRedo, invalid + "scriptfinal?versao=1.2.7.0): *"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_databases("1.2.5.0");
    use_server(fixture_.api());
    reporter_.lines.clear();
    const std::string fault =
        c.fault ? fixture_.origin + c.fault : std::string("https://127.0.0.1:1/api/V1/");
    at_line(c.step, 2, [this, fault] { use_server(fault); });
    EXPECT_FALSE(update());
    EXPECT_EQ(matched(last(reporter_.lines, c.tail.size()), c.tail), c.tail);
    // The first version stays done; the flag keeps others out.
    EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "1"}}));

    forget_triggers();
    use_server(fixture_.api());
    EXPECT_TRUE(update(kNoChecks, "1.2.6.0"));
    EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
  }
}

TEST_F(DatabaseUpdateTest, NextVersionThatCannotBeReadRaisesError) {
  struct RaiseCase {
    const char* what;
    bool after_first_version;
    const char* reply;  // the canned reply the next version's request then gets
    const char* error;
    Rows version;
  };
  const RaiseCase cases[] = {
      {"not a version",
       false,
       "escaped",
       "'ação' is not a valid integer value",
       {{"1.2.5.0", "0"}}},
      {"not a version, after the first version",
       true,
       "escaped",
       "'ação' is not a valid integer value",
       {{"1.2.6.0", "1"}}},
  };
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_databases("1.2.5.0");
    forget_triggers();
    const std::string fault = fixture_.origin + "/reply/" + c.reply + "/";
    if (c.after_first_version) {
      use_server(fixture_.api());
      after_first_version([this, fault] { use_server(fault); });
    } else {
      use_server(fault);
    }
    EXPECT_EQ(testing::error_text([&] { update(); }), c.error);
    EXPECT_EQ(version_row(), c.version);
  }
}

TEST_F(DatabaseUpdateTest, DatabaseGoingDownBetweenVersionsFailsTheRun) {
  after_first_version([this] { set_profile("Porta", "1"); });
  EXPECT_FALSE(update());
  const Lines tail = {kFinishing,
                      kNoDataServer,  // the two closing statements
                      kNoDataServer,
                      "Não foi possível registrar o fim da versão 1.2.6.0 no diário da "
                      "atualização (lumetra_journal): *"};
  EXPECT_EQ(matched(last(reporter_.lines, tail.size()), tail), tail);

  set_profile("Porta", std::to_string(testing::test_server_port()));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "1"}}));
  forget_triggers();
  EXPECT_TRUE(update(kNoChecks, "1.2.6.0"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, ControlDatabaseUnreachableDuringPersonalizationFailsTheStage) {
  prepare_databases("1.2.8.0");
  run("update " + in_data("tbl_versao") + " set atualizar = 1");  // left by a failed run
  set_profile("ControleAlias", "lt_controle_ausente");
  EXPECT_FALSE(update(kNoChecks, "1.2.8.0", "1.2.8.0"));

  Lines expected = kPersonalizationSection;
  expected.insert(
      expected.end(),
      {"Atualizando menus da personalização...",
       "Erro ao conectar ao servidor de controle: o banco de dados não existe no servidor*",
       kIncomplete});
  EXPECT_EQ(matched(reporter_.lines, expected), expected);
  EXPECT_TRUE(contains(tables(data_), "tbl_modulo"));
  EXPECT_FALSE(
      contains(update_log_.lines(), "Atualização da personalização da versão 1.2.8.0 concluída"));
  // The flag stays up: the installation is not ready for its users.
  EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "1"}}));

  set_profile("ControleAlias", control_);
  EXPECT_TRUE(update(kNoChecks, "1.2.8.0", "1.2.8.0"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, PersonalizationThatPagesWithoutEndFailsTheStage) {
  struct PagingCase {
    const char* what;
    bool repeated;  // the same page again and again; otherwise ever new pages
    const char* line;
  };
  const PagingCase cases[] = {
      {"the same page again", true,
       "O servidor de atualização repetiu a página 1 da tabela menudef da personalização."},
      {"more pages than any table holds", false,
       "O servidor de atualização enviou mais de 2000 páginas da tabela menudef da "
       "personalização."},
  };
  OwnPublication publication;
  publication.pages("menudef", 2001);
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_databases("1.2.8.0");
    forget_triggers();
    reporter_.lines.clear();
    use_server(fixture_.api());
    const std::string pages =
        c.repeated ? fixture_.origin + "/reply/more-forever/" : publication.server().api();
    at_line("Atualizando menus da personalização...", 1, [this, pages] { use_server(pages); });
    EXPECT_FALSE(update(kNoChecks, "1.2.8.0", "1.2.8.0"));
    EXPECT_EQ(last(reporter_.lines, 2), (Lines{c.line, kIncomplete}));
    EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
  }
}

TEST_F(DatabaseUpdateTest, PersonalizationReplyThatFailedIsNeverTakenForNoRows) {
  OwnPublication broken;
  broken.pages("formdef", 3);
  broken.page_text("formdef", 2, "not JSON");
  const std::string failed = "Falha na requisição ao servidor de atualização (update/";
  struct FailureCase {
    const char* what;
    const char* step;    // the step at which the server goes wrong
    std::string server;  // what the client is then pointed at
    std::string line;    // the line that names the request
  };
  const FailureCase cases[] = {
      {"page 2 of formdef answered with 500", "Atualizando janelas da personalização...",
       broken.server().api(),
       failed + "scriptcontrole?registro=REG-1&versao=1.2.8.0&tabela=formdef&current_page=2): "
                "Erro de conexão no servidor HTTP/1.1 500 Internal Server Error"},
      {"every page answered with 500", "Atualizando menus da personalização...",
       fixture_.origin + "/reply/server-error/",
       failed + "scriptcontrole?registro=REG-1&versao=1.2.8.0&tabela=menudef&current_page=1): "
                "Erro de conexão no servidor HTTP/1.1 500 Internal Server Error"},
      {"a page without any reply", "Atualizando campos da personalização...",
       "https://127.0.0.1:1/api/V1/",
       failed + "scriptcontrole?registro=REG-1&versao=1.2.8.0&tabela=fielddef&current_page=1): "
                "Erro de conexão no servidor *"},
      {"the module script answered with 500", kModules, fixture_.origin + "/reply/server-error/",
       failed + "modules?registro=REG-1): Erro de conexão no servidor HTTP/1.1 500*"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_databases("1.2.8.0");
    forget_triggers();
    reporter_.lines.clear();
    use_server(fixture_.api());
    const std::string server = c.server;
    at_line(c.step, 1, [this, server] { use_server(server); });
    EXPECT_FALSE(update(kNoChecks, "1.2.8.0", "1.2.8.0"));
    const Lines tail = {kServerFailed, kRedo, c.line, kIncomplete};
    EXPECT_EQ(matched(last(reporter_.lines, tail.size()), tail), tail) << joined(reporter_.lines);
    // No version ran, so the flag was never raised; the stage does not lower it either way.
    EXPECT_EQ(version_row(), (Rows{{"1.2.8.0", "0"}}));
    EXPECT_FALSE(
        contains(update_log_.lines(), "Atualização da personalização da versão 1.2.8.0 concluída"));
  }
}

TEST_F(DatabaseUpdateTest, ErrorDuringPersonalizationEndsTheStageWithTheFlagUp) {
  at_line(kModules, 1, [this] { use_server(fixture_.origin + "/reply/no-data/"); });
  EXPECT_FALSE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
  EXPECT_EQ(last(reporter_.lines, 5),
            (Lines{kModules, kServerFailed, kRedo,
                   "Resposta inválida do servidor de atualização (update/modules?registro=REG-1): "
                   "Value 'data' not found",
                   kIncomplete}));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "1"}}));
  const Lines log = update_log_.lines();
  EXPECT_FALSE(in_order(log, {"Baixando menus..."}));
  EXPECT_FALSE(in_order(log, {"Atualização da personalização da versão 1.2.6.0 concluída"}));
}

TEST_F(DatabaseUpdateTest, TwoRunsStartedTogetherRunTheScriptsOnce) {
  OwnPublication publication;
  publication.slow_version(8);  // long enough for the other run to give up waiting
  use_server(publication.server().api());
  const pid_t first = start_elsewhere(folder_.path() / "first.txt");
  const pid_t second = start_elsewhere(folder_.path() / "second.txt");
  const int first_status = exit_status(first);
  const int second_status = exit_status(second);

  ASSERT_EQ(std::min(first_status, second_status), 0);
  ASSERT_EQ(std::max(first_status, second_status), 1);
  const fs::path loser = folder_.path() / (first_status == 1 ? "first.txt" : "second.txt");
  EXPECT_EQ(read_lines(loser), (Lines{kBusy}));
  EXPECT_EQ(rows("select count(*) from " + in_data("tbl_execucao")), (Rows{{"1"}}));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, RunThatDiesLeavesNoLockBehind) {
  OwnPublication publication;
  publication.slow_version(5);
  use_server(publication.server().api());
  // Inside its version it holds the lock; it dies there without letting go.
  kill_in_its_pause(start_elsewhere(folder_.path() / "lines.txt"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.5.0", "1"}}));

  publication.version("1.2.6.0", "INSERT INTO tbl_execucao VALUES (2)", moves_to("1.2.6.0"));
  UpdateServer = std::make_unique<TApiQuelmar>();
  EXPECT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
  EXPECT_FALSE(contains(reporter_.lines, kBusy));
  EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"), (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, SecondStationStartsFromWhatTheDatabaseSaysOnceItHoldsTheLock) {
  OwnPublication publication;
  publication.slow_version(2);  // shorter than the other station waits for the lock
  use_server(publication.server().api());
  const pid_t first = start_elsewhere(folder_.path() / "first.txt");
  wait_for_its_pause();
  // This station read 1.2.5.0 before the first one finished 1.2.6.0.
  UpdateServer = std::make_unique<TApiQuelmar>();
  EXPECT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0")) << joined(reporter_.lines);
  EXPECT_EQ(exit_status(first), 0);

  EXPECT_EQ(rows("select count(*) from " + in_data("tbl_execucao")), (Rows{{"1"}}));
  EXPECT_FALSE(contains(reporter_.lines, kPreparing));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, VersionReadAgainThatFailsOrGoesBackwardsFailsTheStage) {
  struct ReadCase {
    const char* what;
    const char* from;
    std::function<void()> fault;  // after the first version, or before the stage
    bool after_first_version;
    Lines tail;
    Rows version;  // read from the table, wherever it went
    const char* table;
  };
  const ReadCase cases[] = {
      {"version table unreadable after a version",
       "1.2.5.0",
       [this] { run("rename table " + in_data("tbl_versao") + " to " + in_data("tbl_v")); },
       true,
       // The reading's own reason comes just before, naming the missing table.
       {"Não foi possível ler o registro e a versão do banco de dados; a atualização foi "
        "interrompida. Refaça a atualização."},
       {{"1.2.6.0", "1"}},
       "tbl_v"},
      {"server naming a version older than the database's",
       "1.2.6.0",
       [this] { use_server(fixture_.origin + "/reply/versao-antiga/"); },
       false,
       {"O servidor de atualização indicou a versão 1.2.3.4, que não é mais nova que a versão "
        "1.2.6.0 do banco de dados; a atualização foi interrompida."},
       {{"1.2.6.0", "0"}},
       "tbl_versao"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    prepare_databases(c.from);
    forget_triggers();
    reporter_.lines.clear();
    use_server(fixture_.api());
    if (c.after_first_version)
      after_first_version(c.fault);
    else
      c.fault();
    EXPECT_FALSE(update(kNoChecks, c.from)) << joined(reporter_.lines);
    EXPECT_EQ(last(reporter_.lines, c.tail.size()), c.tail);
    EXPECT_FALSE(in_order(reporter_.lines, kPersonalizationSection));
    EXPECT_EQ(rows("select versao, atualizar from " + in_data(c.table)), c.version);
  }
}

TEST_F(DatabaseUpdateTest, VersionCutShortAfterItsFinalScriptMovedTheVersionIsResumed) {
  OwnPublication publication;
  // The final script writes the version reached before its last statements.
  publication.version("1.2.6.0", "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)",
                      moves_to("1.2.6.0") + "^DO SLEEP(30)^INSERT INTO tbl_execucao VALUES (9)");
  use_server(publication.server().api());
  kill_in_its_pause(start_elsewhere(folder_.path() / "lines.txt"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "1"}}));

  // The pause, which the server ends once it finds the session gone, commits with its record:
  // the next run waits for it and counts it among the statements done.
  publication.version("1.2.6.0", "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)",
                      moves_to("1.2.6.0") + "^DO 0^INSERT INTO tbl_execucao VALUES (9)");
  UpdateServer = std::make_unique<TApiQuelmar>();
  ASSERT_TRUE(update(kNoChecks, "1.2.6.0", "1.2.6.0")) << joined(reporter_.lines);
  EXPECT_TRUE(contains(reporter_.lines,
                       "Retomando a versão 1.2.6.0: 3 comando(s) já executado(s) não serão "
                       "repetidos."));
  EXPECT_EQ(rows("select n from " + in_data("tbl_execucao")), (Rows{{"9"}}));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
  EXPECT_EQ(rows("select count(*) from " + in_data("lumetra_journal")), (Rows{{"0"}}));
}

TEST_F(DatabaseUpdateTest, LockLostOnTheWayStopsTheStageBeforeItsNextScript) {
  struct LockCase {
    const char* step;  // the step of the first version at which the lock's session dies
    Rows version;
    bool commands_ran;  // 1.2.6.0's command list gave tbl_cliente its column email
  };
  const LockCase cases[] = {
      {kPreparing, {{"1.2.5.0", "1"}}, false},
      {kFinishing, {{"1.2.6.0", "1"}}, true},  // the next version does not start
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.step);
    prepare_databases("1.2.5.0");
    forget_triggers();
    reporter_.lines.clear();
    at_line(c.step, 1, [this] { kill_lock_session(); });
    EXPECT_FALSE(update());
    EXPECT_EQ(reporter_.lines.back(), kLockLost);
    EXPECT_EQ(version_row(), c.version);
    EXPECT_EQ(rows("select count(*) from information_schema.columns where table_schema = '" +
                   data_ + "' and table_name = 'tbl_cliente' and column_name = 'email'"),
              (Rows{{c.commands_ran ? "1" : "0"}}));
  }
}

TEST_F(DatabaseUpdateTest, StatementOnATableWithoutTransactionsIsNeverRunTwice) {
  struct EngineCase {
    const char* engine;
    const char* statement;  // the first command, killed in its pause
    bool stops;             // the next run stops for a check by hand instead of resuming
    Rows killed;            // tbl_execucao once the run was killed
    Rows end;               // and after the runs that follow
  };
  const char* kInsert = "INSERT INTO tbl_execucao VALUES (1); DO SLEEP(3)";
  const EngineCase cases[] = {
      {"InnoDB", kInsert, false, {}, {{"1"}, {"2"}}},  // rolled back with its record
      {"MyISAM", kInsert, true, {{"1"}}, {{"1"}, {"2"}}},
      // Committing by itself on any engine, it is recorded after it and harmless to repeat.
      {"MyISAM",
       "ALTER TABLE tbl_execucao ADD COLUMN IF NOT EXISTS m INT; DO SLEEP(3)",
       false,
       {},
       {{"2"}}},
  };
  OwnPublication publication;
  publication.version("1.2.6.0", "", moves_to("1.2.6.0"));
  use_server(publication.server().api());
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + ": " + c.statement);
    publication.commands("1.2.6.0", {c.statement, "INSERT INTO tbl_execucao (n) VALUES (2)"});
    prepare_databases("1.2.5.0");
    reporter_.lines.clear();
    run("create table " + in_data("tbl_execucao") + " (n int) engine=" + c.engine);
    // Killed after the first statement, before its record.
    kill_in_its_pause(start_elsewhere(folder_.path() / "lines.txt"));
    UpdateServer = std::make_unique<TApiQuelmar>();
    EXPECT_EQ(rows("select n from " + in_data("tbl_execucao")), c.killed);
    EXPECT_EQ(update(kNoChecks, "1.2.5.0", "1.2.6.0"), !c.stops) << joined(reporter_.lines);
    if (c.stops) {
      const Lines tail = {
          "A versão 1.2.6.0 parou durante um comando que altera tabela sem transações (MyISAM, "
          "Aria): ele pode ter sido aplicado sem registro e não será repetido.",
          "Confira à mão se este comando foi aplicado (lumetra_journal: versao 1.2.6.0, parte "
          "tabelas, item 1, seq 1): " +
              std::string(c.statement),
          "Se foi aplicado, marque a linha com pendente = 0; se não foi, apague a linha; depois "
          "refaça a atualização."};
      EXPECT_EQ(last(reporter_.lines, 3), tail);
      EXPECT_EQ(rows("select n from " + in_data("tbl_execucao")), c.killed);
      EXPECT_EQ(version_row(), (Rows{{"1.2.5.0", "1"}}));
      // The operator saw the row there and marks the statement done.
      run("update " + in_data("lumetra_journal") + " set pendente = 0");
      EXPECT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0")) << joined(reporter_.lines);
    }
    EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"), c.end)
        << joined(reporter_.lines);
    EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
  }
}

namespace journal {

constexpr const char* kInitial =
    "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)^"
    "INSERT INTO tbl_execucao VALUES (0)";
constexpr const char* kFinal =
    "INSERT INTO tbl_execucao VALUES (5)^UPDATE tbl_versao SET versao = '1.2.6.0'";
// The second command's second half fails: what its first half did must not be done again.
const Lines kCommands = {
    "INSERT INTO tbl_execucao VALUES (1)",
    "INSERT INTO tbl_execucao VALUES (2); INSERT INTO tbl_inexistente VALUES (2)", "DO SLEEP(30)",
    "INSERT INTO tbl_execucao VALUES (4)"};

}  // namespace journal

TEST_F(DatabaseUpdateTest, VersionKilledInItsThirdCommandResumesAfterItOnceTheServerEndedIt) {
  OwnPublication publication;
  publication.version("1.2.6.0", journal::kInitial, journal::kFinal);
  publication.commands("1.2.6.0", journal::kCommands);
  use_server(publication.server().api());
  kill_in_its_pause(start_elsewhere(folder_.path() / "lines.txt"));
  const std::string journal_rows = "select versao, parte, item, seq from " +
                                   in_data("lumetra_journal") + " order by parte, item, seq";
  EXPECT_EQ(rows(journal_rows), (Rows{{"1.2.6.0", "inicial", "0", "1"},
                                      {"1.2.6.0", "inicial", "0", "2"},
                                      {"1.2.6.0", "tabelas", "1", "1"},
                                      {"1.2.6.0", "tabelas", "2", "1"}}));

  // The third command reached the server whole before the kill: the server ends it once it
  // finds the session gone and commits it with its record, which the next run waits for and
  // counts. Published again without its pause, it runs as it now stands.
  Lines commands = journal::kCommands;
  commands[2] = "DO 0";
  publication.commands("1.2.6.0", commands);
  UpdateServer = std::make_unique<TApiQuelmar>();
  ASSERT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
  EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"),
            (Rows{{"0"}, {"1"}, {"2"}, {"4"}, {"5"}}));
  EXPECT_TRUE(contains(reporter_.lines,
                       "Retomando a versão 1.2.6.0: 5 comando(s) já executado(s) não serão "
                       "repetidos."));
  // The failure of the second command was shown by the run that ran it, not again.
  EXPECT_FALSE(contains(reporter_.lines,
                        "Erro em comando do banco; atualização continuará. item "
                        "2/4, seq 2"));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
  // Completed, the version leaves no rows.
  EXPECT_EQ(rows(journal_rows), Rows{});
}

TEST_F(DatabaseUpdateTest, SessionEndedInTheMiddleOfAGroupOfCommandsLeavesNoneOfThemDone) {
  OwnPublication publication;
  publication.version("1.2.6.0", journal::kInitial, journal::kFinal);
  // The three run together; the server ends the session while the second one waits.
  const std::string pause = "INSERT INTO tbl_execucao SELECT%";
  publication.commands("1.2.6.0", {"INSERT INTO tbl_execucao VALUES (1)",
                                   "INSERT INTO tbl_execucao SELECT 2 + SLEEP(30)",
                                   "INSERT INTO tbl_execucao VALUES (3)"});
  use_server(publication.server().api());
  const pid_t elsewhere = start_elsewhere(folder_.path() / "lines.txt");
  wait_for_its_pause(pause);
  for (const auto& row : rows("select id from information_schema.processlist where db = '" + data_ +
                              "' and info like '" + pause + "'"))
    run("kill " + row[0]);
  EXPECT_EQ(exit_status(elsewhere), 1);
  EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"), Rows{{"0"}});

  // Published again without its pause: the next run finds none of the three recorded.
  publication.commands("1.2.6.0",
                       {"INSERT INTO tbl_execucao VALUES (1)", "INSERT INTO tbl_execucao SELECT 2",
                        "INSERT INTO tbl_execucao VALUES (3)"});
  UpdateServer = std::make_unique<TApiQuelmar>();
  ASSERT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
  EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"),
            (Rows{{"0"}, {"1"}, {"2"}, {"3"}, {"5"}}));
  EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
}

TEST_F(DatabaseUpdateTest, JournalOfACompletedVersionIsIgnored) {
  OwnPublication publication;
  publication.version("1.2.6.0", journal::kInitial, journal::kFinal);
  Lines commands = journal::kCommands;
  commands[2] = "DO 0";
  publication.commands("1.2.6.0", commands);
  use_server(publication.server().api());
  struct JournalCase {
    const char* versao;  // whose rows the journal holds for every statement of 1.2.6.0
    bool completed;      // with the row that marks that version complete
    Rows executed;
  };
  const JournalCase cases[] = {
      {"1.2.5.9", true, {{"0"}, {"1"}, {"2"}, {"4"}, {"5"}}},
      // The same rows of the version itself: nothing of it runs again but the version's move.
      {"1.2.6.0", false, {}},
  };
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.versao);
    prepare_databases("1.2.5.0");
    run("create table " + in_data("tbl_execucao") + " (n int)");
    run("create table " + in_data("lumetra_journal") +
        " (versao varchar(64) not null, parte varchar(10) not null, item int not null, seq int "
        "not null, sha256 char(64) not null, executado_em datetime not null default "
        "current_timestamp, primary key (versao, parte, item, seq))");
    const auto recorded = [&](const char* parte, int item, int seq, const std::string& sql) {
      run("insert into " + in_data("lumetra_journal") +
          " (versao, parte, item, seq, sha256) values ('" + c.versao + "', '" + parte + "', " +
          std::to_string(item) + ", " + std::to_string(seq) + ", '" + sha256_hex(sql) + "')");
    };
    recorded("inicial", 0, 1, "CREATE TABLE IF NOT EXISTS tbl_execucao (n INT)");
    recorded("inicial", 0, 2, "INSERT INTO tbl_execucao VALUES (0)");
    for (std::size_t i = 0; i < commands.size(); ++i)
      recorded("tabelas", static_cast<int>(i) + 1, 1, commands[i]);
    recorded("final", 0, 1, "INSERT INTO tbl_execucao VALUES (5)");
    if (c.completed) recorded("concluida", 0, 0, "");

    EXPECT_TRUE(update(kNoChecks, "1.2.5.0", "1.2.6.0"));
    EXPECT_EQ(rows("select n from " + in_data("tbl_execucao") + " order by n"), c.executed);
    EXPECT_EQ(version_row(), (Rows{{"1.2.6.0", "0"}}));
    EXPECT_EQ(rows("select count(*) from " + in_data("lumetra_journal")), (Rows{{"0"}}));
  }
}

}  // namespace
}  // namespace lumetra
