// End-to-end tests of whole update runs: build/lumetra --headless as a separate process in a
// sample installation at the sample publication's first version, against the fixture's MariaDB
// server and stand-in update servers: stdout lines and their order, exit status, update log,
// the database's end state and the files installed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/newer_lumetra.h"
#include "app/output_lines.h"
#include "app/sample_installation.h"
#include "platform/folder_lock.h"
#include "support/own_update_server.h"
#include "support/temp_folder.h"
#include "support/update_server.h"
#include "support/x_window.h"

namespace lumetra {
namespace {

using testing::has_lines_in_order;
using testing::SampleInstallation;

// Last line of a successful run; several tests also check that it is absent.
constexpr const char* kSuccess = "Atualização concluída com sucesso.";
// Last line of a failed run; its presence, together with exit status 1, marks a failed update.
constexpr const char* kFailure = "Erro na atualização. Verifique as mensagens anteriores.";

// Fixture for whole update runs. SetUp finds the test server, and display_ clears DISPLAY for the
// whole test, since each test gets a new fixture object.
class UpdateRunTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can dereference server_
  // without checking it.
  void SetUp() override {
    server_ = testing::find_stand_in_server();
    ASSERT_TRUE(server_)
        << "the stand-in update server (CTest fixture update_server) is not running";
  }
  // Same base arguments as the start-up table, plus the given extras.
  std::vector<std::string> headless(std::initializer_list<const char*> more) {
    std::vector<std::string> args{"--headless", "--profile", "Loja"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Filled in SetUp; tests reach it with -> only after SetUp's ASSERT has passed.
  std::optional<testing::StandInServer> server_;
  // A member, so DISPLAY stays cleared for the whole test and no run sees an X display.
  testing::ScopedEnv display_{"DISPLAY", nullptr};
};

TEST_F(UpdateRunTest, AWholeRunBringsEverythingUpToTheNewestVersion) {
  SampleInstallation site(server_->api(), server_->ca_file);
  // All five boxes plus -log, so the run also writes an update log into the logs folder.
  const testing::ProgramRun run =
      site.run(headless({"--update", "db,program,pdv,nfe,nfse", "-log"}));
  // ASSERT, because the checks on database rows and installed files below mean nothing if the run
  // failed.
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out,
      {"* Salvando LOG *", "Versão disponível para download: 1.2.8.0", "Iniciando atualização...",
       "", "========== BANCO DE DADOS ==========", "* Atualizando banco de dados...",
       "Verificando versão do banco de dados", "Versão do banco de dados: 1.2.5.0",
       "========== PERSONALIZAÇÃO ==========", "========== PROGRAMAS ==========",
       "Baixando programa Quelmar...", "Validando programa Quelmar...",
       "Baixando programa Frente de Loja...", "Validando programa Frente de Loja...",
       "========== SCHEMAS ==========", "Instalando schemas da NFe...",
       "Instalando schemas da NFSe...", "Instalando logos da NFSe...", kSuccess}));
  EXPECT_EQ(run.err, "");
  // tbl_versao must hold one row: the newest version, with its atualizar flag at 0. The schema
  // name goes through quote_identifier because it comes from the installation.
  EXPECT_EQ(
      site.rows("select versao, atualizar from " + quote_identifier(site.data()) + ".tbl_versao"),
      (std::vector<std::vector<std::string>>{{"1.2.8.0", "0"}}));
  // The control database's menudef must end with 13 rows.
  EXPECT_EQ(site.rows("select count(*) from " + quote_identifier(site.control()) + ".menudef"),
            (std::vector<std::vector<std::string>>{{"13"}}));
  for (const char* file : {"Quelmar.exe", "Vendrix.exe", "imagens/logo.png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(site.folder() / file)) << file;
  for (const char* folder : {"nfe/schemas", "nfse/schemas", "nfse/logo"})
    EXPECT_FALSE(std::filesystem::is_empty(site.folder() / folder)) << folder;
  // The version reached goes to the update log, and the packages are of that version.
  const std::string log = site.update_log();
  EXPECT_NE(log.find(": Versão do banco de dados: 1.2.8.0\r\n"), std::string::npos) << log;
  // The plan: 13 steps for the database, 4 for each program, 3 for the NFe schemas, 6 for the
  // NFSe schemas and logos; three further versions add 3 steps each.
  EXPECT_NE(log.find(": Etapa 1/30: Preparando atualização do banco de dados...\r\n"),
            std::string::npos)
      << log;
  // Worked total: 13 + 4 + 4 + 3 + 6 = 30 steps, plus 3 × 3 for the three further versions = 39.
  // The first step is logged against 30 and the last against 39, so the total grows as versions
  // join the plan.
  EXPECT_NE(log.find(": Etapa 39/39: Instalando logos da NFSe...\r\n"), std::string::npos) << log;
  // Each version says so as it starts, and the summary closes the run before its last line.
  const std::filesystem::path backup =
      std::filesystem::directory_iterator(site.folder() / "backup")->path();
  const std::filesystem::path log_file =
      std::filesystem::directory_iterator(site.folder() / "logs")->path();
  EXPECT_TRUE(has_lines_in_order(
      run.out,
      {"Aplicando a versão 1.2.6.0 (1 de 4)...", "Aplicando a versão 1.2.7.0 (2 de 4)...",
       "Aplicando a versão 1.2.7.1 (3 de 4)...", "Aplicando a versão 1.2.8.0 (4 de 4)...",
       "---------- Resumo da atualização ----------",
       "Banco de dados: versão 1.2.5.0 antes, 1.2.8.0 depois",
       "Etapa \"Banco de dados\": concluída", "Etapa \"Programa Quelmar\": concluída",
       "Etapa \"Frente de Loja\": concluída", "Etapa \"Schemas NFe\": concluída",
       "Etapa \"Schemas NFSe\": concluída", "Etapa \"Logos NFSe\": concluída",
       "Backup: " + backup.string(), "Log de atualização: " + log_file.string(), kSuccess}));
  // Everything from the last log-path line onward must be that line and the success line, so
  // nothing is printed after the summary.
  EXPECT_EQ(run.out.substr(run.out.rfind("Log de atualização: ")),
            "Log de atualização: " + log_file.string() + "\n" + kSuccess + "\n");

  // A run over the newest version has nothing to do and still succeeds.
  const testing::ProgramRun again = site.run(headless({"--update", "db"}));
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_TRUE(has_lines_in_order(
      again.out,
      {"Versão do banco de dados: 1.2.8.0", "Banco de dados: versão 1.2.8.0, sem mudança",
       "Log de atualização: não gravado (use -log)", kSuccess}));
  EXPECT_EQ(again.out.find("Aplicando a versão"), std::string::npos) << again.out;
}

TEST_F(UpdateRunTest, PersonalizationOnlyPlansTenStepsForTheDatabase) {
  SampleInstallation site(server_->api(), server_->ca_file);
  const testing::ProgramRun run = site.run(headless({"--update", "db", "-p", "-log"}));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"* Apenas personalização *", "Atualizando somente a personalização do sistema",
                "Atualizando módulos habilitados...", kSuccess}));
  EXPECT_EQ(site.data_version(), "1.2.5.0");
  const std::string log = site.update_log();
  EXPECT_NE(log.find(": Etapa 1/10: Atualizando módulos habilitados...\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(": Etapa 10/10: Atualizando visualizações da personalização...\r\n"),
            std::string::npos)
      << log;
}

TEST_F(UpdateRunTest, AFailedStageIsNotHiddenByALaterSuccess) {
  // The database stays at 1.2.5.0, for which no program package is published.
  SampleInstallation site(server_->api(), server_->ca_file);
  // The program stage fails because no program package is published for 1.2.5.0. The NFe stage
  // after it still runs and succeeds, and the overall status is still 1.
  const testing::ProgramRun run = site.run(headless({"--update", "program,nfe"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"Baixando programa Quelmar...", "Instalando schemas da NFe...",
                "Banco de dados: versão 1.2.5.0, sem mudança", "Etapa \"Programa Quelmar\": falhou",
                "Etapa \"Schemas NFe\": concluída", "Backup: nenhum nesta execução", kFailure}));
  EXPECT_EQ(run.out.find(kSuccess), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_empty(site.folder() / "nfe" / "schemas"));
}

TEST_F(UpdateRunTest, FailingNfseSchemasSkipTheLogos) {
  testing::OwnPublication own;
  // Removing the NFSe schema package from this publication makes its download fail. The logos,
  // which come after it, must never start.
  std::filesystem::remove(own.root() / "arquivos" / "schemas" / "nfse.zip");
  SampleInstallation site(own.server.api(), own.server.ca_file());
  const testing::ProgramRun run = site.run(headless({"--update", "nfse"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(run.out, {"Baixando schemas da NFSe...", kFailure}));
  EXPECT_EQ(run.out.find("Baixando logos da NFSe..."), std::string::npos) << run.out;
}

TEST_F(UpdateRunTest, NoPublishedVersionSkipsTheProgramStages) {
  testing::OwnPublication own;
  // Without the banco folder no version is published, so the run fails before the program banner
  // and never prints an empty available version.
  std::filesystem::remove_all(own.root() / "banco");
  SampleInstallation site(own.server.api(), own.server.ca_file());
  const testing::ProgramRun run = site.run(headless({"--update", "program,pdv"}));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(run.out, {"Iniciando atualização...", kFailure}));
  EXPECT_EQ(run.out.find("Versão disponível para download: \n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("PROGRAMAS"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Baixando programa"), std::string::npos) << run.out;
}

TEST_F(UpdateRunTest, AFailedRequestToTheServerIsNeverReadAsNothingThere) {
  // Every case expects this prefix, followed by the failing request and the reason.
  const std::string failed = "Falha na requisição ao servidor de atualização (";
  const std::string status_500 = "Erro de conexão no servidor HTTP/1.1 500 Internal Server Error";
  struct Case {
    const char* what;
    const char* fault;  // a line of the stand-in's faults file
    const char* boxes;
    std::string line;   // the line that names the request
    // For the module case, the run must not have created tbl_modulo, so a failed script request
    // applies nothing.
    const char* table;  // a table of the data database the run must not have made, if any
  };
  const Case cases[] = {
      {"newest version answered with 500", "update/maxversao 500", "program,nfe",
       failed + "update/maxversao): " + status_500, nullptr},
      {"module script answered with 500", "update/modules 500", "db",
       failed + "update/modules?registro=DEMO-0001): " + status_500, "tbl_modulo"},
      {"page 2 of formdef answered with 500", "tabela=formdef&current_page=2 500", "db",
       failed +
           "update/scriptcontrole?registro=DEMO-0001&versao=1.2.8.0&tabela=formdef&"
           "current_page=2): " +
           status_500,
       nullptr},
      {"every personalization page cut before its body", "update/scriptcontrole close", "db",
       failed + "update/scriptcontrole?registro=DEMO-0001&versao=1.2.8.0&tabela=menudef&"
                "current_page=1): Erro de conexão no servidor ",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new temporary folder and publication per case, so a fault line never leaks into the next
    // case.
    testing::TempFolder faults;
    std::ofstream((faults.path() / "faults").string()) << c.fault << "\n";
    // The publication's server reads the faults file given by --faults, one fault per line.
    testing::OwnPublication own({"--faults", (faults.path() / "faults").string()});
    SampleInstallation site(own.server.api(), own.server.ca_file());
    const testing::ProgramRun run = site.run(headless({"--update", c.boxes}));
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    // find, not a line match, so c.line may be the start of a longer line.
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.line << "\n" << run.out;
    EXPECT_TRUE(has_lines_in_order(run.out, {kFailure})) << run.out;
    if (c.table != nullptr) {
      EXPECT_EQ(site.rows("select count(*) from information_schema.tables where table_schema = '" +
                          site.data() + "' and table_name = '" + c.table + "'"),
                (std::vector<std::vector<std::string>>{{"0"}}));
    }
  }
}

// Replaces the first occurrence of `from` in the installation's Quelmar.ini.
void edit_settings(const SampleInstallation& site, const std::string& from, const std::string& to) {
  const std::filesystem::path ini = site.folder() / "Quelmar.ini";
  std::string text = testing::read_whole_file(ini);
  const std::size_t at = text.find(from);
  // An ASSERT in a void helper returns only from the helper; the calling test records the failure
  // and goes on.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  // Truncates and rewrites the whole file with the one replacement made.
  std::ofstream(ini, std::ios::trunc) << text;
}

TEST_F(UpdateRunTest, EveryMistakeGetsAReason) {
  // The distribution URL points at port 1, so a missing settings file cannot be fetched again; the
  // last row depends on that.
  testing::ScopedEnv dist("LUMETRA_DIST_URL", "https://127.0.0.1:1/");
  const struct {
    const char* name;
    std::function<void(SampleInstallation&)> spoil;
    std::vector<const char*> args;
    int exit_status;
    // {stream, line}: 'o' standard output, 'e' standard error; {0, text} a text that must not
    // be printed.
    std::vector<std::pair<char, std::string>> lines;
  } cases[] = {
      {"blank data database name",
       [](SampleInstallation& site) { edit_settings(site, "\nAlias=" + site.data(), "\nAlias="); },
       {"--update", "db", "--yes"},
       2,
       {{'e',
         "A conexão \"Loja\" não tem nome de banco de dados em Alias (banco de dados) no "
         "Quelmar.ini. Informe-o na janela Conexão antes de atualizar."},
        {0, "Banco de dados não existe. Deseja criá-lo?"}}},
      {"mistyped data database name",
       [](SampleInstallation& site) {
         // Appending _x makes the data database name one that does not exist. The expected error
         // uses the DATA placeholder, which becomes the real name plus _x, and the headless run
         // answers the create question with no.
         edit_settings(site, "\nAlias=" + site.data(), "\nAlias=" + site.data() + "_x");
       },
       {"--update", "nfe"},
       1,
       {{'e', "Não existe no servidor 127.0.0.1:" + std::to_string(testing::test_server_port()) +
                  ": \"" + "DATA_x\" (dados)."},
        {'e', "Banco de dados não existe. Deseja criá-lo? (Não)"},
        {'o', "Etapa \"Verificação dos bancos de dados\": falhou"},
        {'o', kFailure}}},
      {"installation code missing",
       [](SampleInstallation& site) {
         // Emptying tbl_registro leaves no installation code, which must be reported by table and
         // database name.
         site.execute("delete from " + quote_identifier(site.data()) + ".tbl_registro");
       },
       {"--update", "nfe"},
       1,
       {{'o',
         "A tabela tbl_registro do banco de dados \"DATA\" não tem codigo (tabela vazia ou "
         "valor em branco)"},
        {'o', kFailure}}},
      {"version table missing",
       [](SampleInstallation& site) {
         // Dropping tbl_versao must give a reason that names the missing table, not a bare SQL
         // error.
         site.execute("drop table " + quote_identifier(site.data()) + ".tbl_versao");
       },
       {"--update", "nfe"},
       1,
       {{'o',
         "Não foi possível ler a tabela tbl_versao do banco de dados \"DATA\": falta uma "
         "tabela no banco de dados"},
        {'o', kFailure}}},
      {"nothing ticked",
       [](SampleInstallation&) {},
       {"--update", "none"},
       0,
       {{'o', "Nenhuma caixa está marcada: não há nada para atualizar."},
        {'o', "Nenhuma etapa foi executada"},
        {'o', "Verificação concluída: nenhuma caixa marcada, nada foi atualizado."}}},
      {"faults in Quelmar.ini",
       [](SampleInstallation& site) {
         // "33o6" has a letter o, so the port is not a number. Appending "[Velha" with no "]" adds
         // a broken section header. Both warnings must name the settings path and their own lines.
         edit_settings(site, "\nPorta=" + std::to_string(testing::test_server_port()),
                       "\nPorta=33o6");
         std::ofstream(site.folder() / "Quelmar.ini", std::ios::app) << "[Velha\n";
       },
       {"--update", "none"},
       1,
       {{'o',
         "QUELMAR_INI, linha 10: Porta \"33o6\" da conexão \"Loja\" não é um número; vale a "
         "porta padrão do servidor"},
        {'o', "QUELMAR_INI, linha 12: falta o \"]\" no cabeçalho de seção \"[Velha\""}}},
      {"no Quelmar.ini",
       [](SampleInstallation& site) { std::filesystem::remove(site.folder() / "Quelmar.ini"); },
       {},
       2,
       {{'e', "O Arquivo de configuração do sistema não foi encontrado"},
        {'o', "Arquivo de configuração não encontrado: procurado em QUELMAR_INI"}}},
  };
  // Each case gets a fresh installation before spoil changes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleInstallation site(server_->api(), server_->ca_file);
    c.spoil(site);
    std::vector<std::string> args = {"--headless", "--profile", "Loja"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun run = site.run(args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    for (const auto& [stream, wanted] : c.lines) {
      std::string line = wanted;
      // The DATA and QUELMAR_INI placeholders are replaced, first occurrence only, with this
      // installation's data database name and settings path before searching.
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"DATA", site.data()},
                                        {"QUELMAR_INI", (site.folder() / "Quelmar.ini").string()}})
        if (const std::size_t at = line.find(mark); at != std::string::npos)
          line.replace(at, mark.size(), value);
      // Stream 0 marks a text that must appear on neither stdout nor stderr.
      if (stream == 0) {
        EXPECT_EQ(run.out.find(line), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(line), std::string::npos) << run.err;
      } else {
        const std::string& output = stream == 'o' ? run.out : run.err;
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
      }
    }
  }
}

TEST_F(UpdateRunTest, AnOpenQuelmarWindowRefusesTheRun) {
  const std::string display = testing::xvfb_display();
  // An empty display string means no X server was found; the test stops here.
  ASSERT_FALSE(display.empty()) << "the xvfb fixture is not running";
  SampleInstallation site(server_->api(), server_->ca_file);
  testing::ScopedEnv on_display("DISPLAY", display.c_str());
  // Keeps a window with this title open on the X display for the whole run. The program must
  // refuse with status 2, print exactly the message on stderr, and stop right after its start
  // line.
  testing::XWindow quelmar(display, "Quelmar.");
  const testing::ProgramRun run = site.run(headless({"--update", "nfe"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "Encerre o Quelmar antes de continuar com a atualização do sistema.\n");
  EXPECT_EQ(run.out.substr(run.out.size() - std::string("Iniciando atualização...\n").size()),
            "Iniciando atualização...\n");
}

TEST_F(UpdateRunTest, ASecondRunInTheSameFolderEndsAtOnce) {
  SampleInstallation site(server_->api(), server_->ca_file);
  // The test holds the folder lock as if it were a first run. The program must end with status 2,
  // print nothing on stdout, and leave the database at 1.2.5.0.
  Result<FolderLock> first_run = FolderLock::acquire(site.folder());
  ASSERT_TRUE(first_run.ok()) << first_run.failure().message;
  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Outra execução do Lumetra está em andamento na pasta " +
                         site.folder().string() + ".\n");
  EXPECT_EQ(site.data_version(), "1.2.5.0");
}

TEST_F(UpdateRunTest, ANewerLumetraReplacesTheProgramAndAsksToBeRunAgain) {
  testing::OwnPublication own;
  // Publishes a program build newer than the one under test. The run must replace itself and end
  // with status 3 before "Iniciando atualização...", leaving the database untouched.
  testing::publish_newer_lumetra(own, {7, 1, 0, 3}, "7.1.0.3");
  SampleInstallation site(own.server.api(), own.server.ca_file());

  const testing::ProgramRun run = site.run(headless({"--update", "db"}));
  EXPECT_EQ(run.exit_status, 3) << run.out << run.err;
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"Baixando nova versão do programa lumetra...", "Salvando arquivo baixado...",
                "Lumetra foi atualizado para a versão 7.1.0.3. As caixas não foram processadas: "
                "execute o mesmo comando novamente."}));
  EXPECT_EQ(run.out.find("Iniciando atualização..."), std::string::npos) << "no run after it";
  EXPECT_EQ(site.data_version(), "1.2.5.0");

  // Run again at once, as a script does on status 3: the program waits for the swap script,
  // which puts the new program in place once the old one has ended, and is then the new one.
  const testing::ProgramRun version = site.run({"--version"});
  // The next run must already report the new version, and neither lumetra.new nor lumetra-update
  // may be left in the folder.
  EXPECT_EQ(version.out, "7.1.0.3\n") << version.err;
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "lumetra.new"));
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "lumetra-update"));
  // The new program finds nothing newer and runs as usual.
  const testing::ProgramRun next = site.run(headless({"--update", "none"}));
  EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
  EXPECT_EQ(next.out.find("Baixando nova versão"), std::string::npos) << next.out;
}

}  // namespace
}  // namespace lumetra
