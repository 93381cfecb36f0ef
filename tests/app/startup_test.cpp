// End-to-end tests of start-up and of what refuses or stops a run before its stages, running
// build/lumetra --headless as a separate process in a sample installation, against the
// fixture's MariaDB server and stand-in update servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/output_lines.h"
#include "app/sample_installation.h"
#include "support/own_update_server.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

using testing::has_lines_in_order;
using testing::SampleInstallation;
using testing::StandInServer;

// One row of the start-up table. Each row gets a fresh installation, then its prepare hook, then
// one run with args, then checks on the exact exit status, on lines that must appear in order on
// each stream, and on substrings stdout must not contain.
struct StartupCase {
  // Used as the SCOPED_TRACE text, so a failing expectation names its row.
  const char* name;
  // Changes the installation (and the environment, through the ScopedEnv list) before the run.
  std::function<void(SampleInstallation&, const StandInServer&,
                     std::vector<std::unique_ptr<testing::ScopedEnv>>&)>
      prepare;
  // Passed to the program as given; nothing adds --headless, so each row lists it itself.
  std::vector<std::string> args;
  // Compared exactly. In these rows 0 is a finished check, 1 a run whose update failed, and 2 a
  // run stopped before any stage.
  int exit_status;
  std::vector<std::string> out_lines;  // in this order
  std::vector<std::string> err_lines;  // in this order
  // Each stdout line in out_lines and each stderr line in err_lines must be found in the listed
  // order; an empty list always passes. out_never is searched in stdout only, as plain substrings.
  std::vector<std::string> out_never;  // substrings
};

// The names are relative to the installation folder. std::filesystem::remove returns false for a
// file that is already gone, so listing a missing name does not fail the test.
void remove_files(SampleInstallation& site, std::initializer_list<const char*> names) {
  for (const char* name : names) std::filesystem::remove(site.folder() / name);
}

// Base arguments for rows that name the sample's Loja profile; with() extends a copy, so this
// shared vector is never changed.
const std::vector<std::string> kHeadlessLoja = {"--headless", "--profile", "Loja"};

// Takes args by value and appends to that copy, e.g. with(kHeadlessLoja, {"--update", "none"})
// gives five arguments and leaves kHeadlessLoja at three.
std::vector<std::string> with(std::vector<std::string> args,
                              std::initializer_list<const char*> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The rows run one after another inside one TEST. Each builds its own SampleInstallation, so files
// removed or settings rewritten in one row do not reach the next. In the first row the stage
// banners and the success and failure lines are in out_never, so status 0 there comes from the
// check alone.
const StartupCase kStartupCases[] = {
    {"every box unticked: the checks pass, no stage runs, and that is what was asked",
     [](auto&, auto&, auto&) {},
     with(kHeadlessLoja, {"--update", "none"}),
     0,
     {" ", "Conectado ao servidor de atualização...", "Versão disponível para download: 1.2.8.0",
      "Iniciando atualização...", "Verificando versão do banco de dados",
      "Versão do banco de dados: 1.2.5.0",
      "Verificação concluída: nenhuma caixa marcada, nada foi atualizado."},
     {},
     {"Erro ao baixar", "BANCO DE DADOS", "concluída com sucesso", "Erro na atualização"}},
    {"missing bootstrap files come from the distribution site",
     [](SampleInstallation& site, const StandInServer& server, auto& env) {
       // With the settings file and both DLLs gone, start-up fetches them from the distribution
       // URL, trusting the test server's CA file. With only --headless the row still expects
       // status 2 and the connection message on stderr, just as the next row does when the
       // downloads fail.
       remove_files(site, {"Quelmar.ini", "libeay32.dll", "ssleay32.dll"});
       // The ScopedEnv objects live in the loop's env vector, so the variables stay in place
       // through site.run and go away when the row ends.
       env.push_back(
           std::make_unique<testing::ScopedEnv>("LUMETRA_DIST_URL", server.origin.c_str()));
       env.push_back(
           std::make_unique<testing::ScopedEnv>("LUMETRA_CA_BUNDLE", server.ca_file.c_str()));
     },
     {"--headless"},
     2,
     {" ", "Iniciando atualização..."},
     {"Selecione uma conexão"},
     {"Erro ao baixar"}},
    {"the distribution site is down",
     [](SampleInstallation& site, auto&, auto& env) {
       // Nothing answers at port 1 here, so each of the three downloads is reported in turn and
       // the run goes on. The missing settings file then shows on stderr.
       remove_files(site, {"Quelmar.ini", "libeay32.dll", "ssleay32.dll"});
       env.push_back(
           std::make_unique<testing::ScopedEnv>("LUMETRA_DIST_URL", "https://127.0.0.1:1"));
     },
     {"--headless"},
     2,
     {" ", "Erro ao baixar o arquivo de configurações", "Erro ao baixar o arquivo libeay32.dll",
      "Erro ao baixar o arquivo ssleay32.dll", "Iniciando atualização..."},
     {"O Arquivo de configuração do sistema não foi encontrado", "Selecione uma conexão"},
     {"Conectado ao servidor"}},
    {"a profile name that does not exist is named with the ones there are",
     [](auto&, auto&, auto&) {},
     {"--headless", "--profile", "Matriz"},
     2,
     {},
     {"A conexão \"Matriz\" não existe em Quelmar.ini. Conexões existentes: Loja."},
     {"Iniciando atualização...", "Verificando versão"}},
    {"a hosted-server profile cannot have its database box ticked",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // The database host is written in upper case here and in lower case in the next row.
       // Without -db, ticking the database box is refused with status 2 before the update starts.
       site.write_settings(server.api(), server.ca_file, "DB2.tarvion.example");
     },
     with(kHeadlessLoja, {"--update", "db"}),
     2,
     {},
     {"A caixa \"Atualizar base de dados\" está desabilitada para a conexão \"Loja\", de um "
      "servidor hospedado. Use -db para liberá-la."},
     {"Iniciando atualização..."}},
    {"with -db a hosted-server profile may be updated",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // With -db the block is announced as ignored and the run starts. Only getting past the
       // guard is checked; the row expects the run itself to fail with status 1.
       site.write_settings(server.api(), server.ca_file, "db2.tarvion.example");
     },
     with(kHeadlessLoja, {"--update", "db", "-db"}),
     1,
     {"* Ignorando bloqueio atualização DB *", "Iniciando atualização...",
      "Erro na atualização. Verifique as mensagens anteriores."},
     {},
     {}},
    {"the update server is down",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // The update API is on port 1, so the first request, update/maxversao, is refused. The
       // message must name that request and explain the refusal. out_never keeps out the library's
       // own "Failed to connect" text and an empty available-version line.
       site.write_settings("https://127.0.0.1:1/api/V1/", server.ca_file, "127.0.0.1");
     },
     with(kHeadlessLoja, {"--update", "nfe"}),
     1,
     {"Falha na requisição ao servidor de atualização (update/maxversao): Erro de conexão no "
      "servidor o servidor recusou a conexão ou não respondeu (desligado, porta errada ou "
      "bloqueado no caminho)",
      "Iniciando atualização...", "Erro na atualização. Verifique as mensagens anteriores."},
     {},
     {"SCHEMAS", "Conectado ao servidor", "Versão disponível para download: \n",
      "Failed to connect"}},
    {"the update server answers 500 to everything",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // Paths under /reply/server-error/ on the test server answer 500, so the version request
       // fails. The run must not print a connection line or an empty version.
       site.write_settings(server.origin + "/reply/server-error/", server.ca_file, "127.0.0.1");
     },
     with(kHeadlessLoja, {"--update", "nfe"}),
     1,
     {"Iniciando atualização...", "Erro na atualização. Verifique as mensagens anteriores."},
     {},
     {"SCHEMAS", "Conectado ao servidor", "Versão disponível para download: \n"}},
    {"the update server's certificate is not trusted",
     [](SampleInstallation& site, const StandInServer& server, auto& env) {
       // No CA file in the settings and LUMETRA_CA_BUNDLE cleared, the same way DISPLAY is
       // cleared, so nothing trusts the test server's certificate. The TLS failure must end as a
       // failed update before any SCHEMAS stage.
       site.write_settings(server.api(), "", "127.0.0.1");
       env.push_back(std::make_unique<testing::ScopedEnv>("LUMETRA_CA_BUNDLE", nullptr));
     },
     with(kHeadlessLoja, {"--update", "nfe"}),
     1,
     {"Iniciando atualização...", "Erro na atualização. Verifique as mensagens anteriores."},
     {},
     {"SCHEMAS"}},
    {"a proxy answers every request with a web page",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // Paths under /reply/not-json/ answer with a page that is not JSON, as a proxy would.
       site.write_settings(server.origin + "/reply/not-json/", server.ca_file, "127.0.0.1");
     },
     with(kHeadlessLoja, {"--update", "nfe"}),
     1,
     {"Iniciando atualização...", "Erro na atualização. Verifique as mensagens anteriores."},
     {},
     {"SCHEMAS", "Conectado ao servidor", "Versão disponível para download: \n"}},
    {"a version reply that is JSON but not an object",
     [](SampleInstallation& site, const StandInServer& server, auto&) {
       // The version reply parses as JSON but is not an object. Even with --update none the run
       // exits 1, so the reply is checked before the box selection ends the run.
       site.write_settings(server.origin + "/reply/array/", server.ca_file, "127.0.0.1");
     },
     with(kHeadlessLoja, {"--update", "none"}),
     1,
     {"Iniciando atualização..."},
     {},
     {"Conectado ao servidor", "Versão disponível para download: \n"}},
    {"the per-user settings cannot be written",
     [](SampleInstallation& site, auto&, auto&) {
       // A regular file where the per-user configuration folder belongs makes saving the profile
       // fail. The row expects that failure printed and the check still finishing with status 0.
       std::ofstream(site.config_folder()) << "a file where the folder should be\n";
     },
     with(kHeadlessLoja, {"--update", "none"}),
     0,
     {"Failed to create key Conexao", "Iniciando atualização...",
      "Versão do banco de dados: 1.2.5.0",
      "Verificação concluída: nenhuma caixa marcada, nada foi atualizado."},
     {},
     {}},
};

// Table-driven start-up checks; every row is traced by its name so one failing row does not hide
// the others.
TEST(Startup, EndsAsStartUpAndTheRunsGuardsSay) {
  // Returns an empty optional when no test server is found; the ASSERT then ends the whole test
  // before any row runs.
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server) << "the stand-in update server (CTest fixture update_server) is not running";
  for (const StartupCase& c : kStartupCases) {
    SCOPED_TRACE(c.name);
    SampleInstallation site(server->api(), server->ca_file);
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    // DISPLAY is cleared before prepare and for every row, so no run in the table can see an X
    // display. The open-window test below sets DISPLAY on purpose.
    env.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", nullptr));
    c.prepare(site, *server, env);
    const testing::ProgramRun run = site.run(c.args);
    // Streaming both outputs shows the whole run when the status differs.
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    EXPECT_TRUE(has_lines_in_order(run.out, c.out_lines));
    EXPECT_TRUE(has_lines_in_order(run.err, c.err_lines));
    for (const std::string& never : c.out_never)
      EXPECT_EQ(run.out.find(never), std::string::npos) << never << " in:\n" << run.out;
    // A "terminate" message on stderr would come from the C++ runtime on an uncaught exception, so
    // every row checks that no run died that way.
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
  }
}

// Only two of the three bootstrap files are removed. The kept libeay32.dll must still hold its
// placeholder text afterwards, so a file already present is not fetched again.
TEST(Startup, FetchedBootstrapFilesAreInTheProgramFolder) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  SampleInstallation site(server->api(), server->ca_file);
  remove_files(site, {"Quelmar.ini", "ssleay32.dll"});
  testing::ScopedEnv display("DISPLAY", nullptr);
  // This distribution URL ends in "/", while the table row above passes server.origin without one;
  // both must reach the same files.
  testing::ScopedEnv dist("LUMETRA_DIST_URL", (server->origin + "/").c_str());
  testing::ScopedEnv ca("LUMETRA_CA_BUNDLE", server->ca_file.c_str());
  site.run({"--headless"});
  for (const char* name : {"Quelmar.ini", "ssleay32.dll"}) {
    SCOPED_TRACE(name);
    // Each fetched file must match the published copy under desktop byte for byte.
    EXPECT_EQ(testing::read_whole_file(site.folder() / name),
              testing::read_whole_file(server->publication / "desktop" / name));
  }
  EXPECT_EQ(testing::read_whole_file(site.folder() / "libeay32.dll"), "placeholder\n");
}

// The download stalls, and the program is killed mid-transfer to see what is left on disk.
TEST(Startup, ABootstrapDownloadCutShortLeavesNoFile) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  SampleInstallation site(server->api(), server->ca_file);
  remove_files(site, {"Quelmar.ini"});
  testing::ScopedEnv display("DISPLAY", nullptr);
  // The distribution site sends the start of the file and then nothing.
  testing::ScopedEnv dist("LUMETRA_DIST_URL", (server->origin + "/fault/stall/").c_str());
  testing::ScopedEnv ca("LUMETRA_CA_BUNDLE", server->ca_file.c_str());
  // start() returns at once with a handle, unlike run(), which waits for the program to end.
  const auto program = site.start({"--headless"});
  // After two seconds the program must still be waiting on the stalled download. Otherwise the
  // kill below would test nothing.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(program->running());
  // SIGKILL gives the program no chance to clean up. The settings file must therefore not exist
  // under its final name while the download is still running.
  program->signal(SIGKILL);
  // Waits up to five seconds for the killed process to be reaped before the folder is inspected.
  program->exit_status(std::chrono::seconds(5));
  // Start-up skips a file that exists: a part of one would stay for good.
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "Quelmar.ini"));
}

// The first run names the profile in lower case and its result is not checked. The second run
// gives no --profile and must still reach the database with nothing on stderr.
TEST(Startup, ARememberedProfileIsUsedWithoutProfileOption) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  SampleInstallation site(server->api(), server->ca_file);
  testing::ScopedEnv display("DISPLAY", nullptr);
  site.run({"--headless", "--profile", "loja", "--update", "none"});
  const testing::ProgramRun again = site.run({"--headless", "--update", "none"});
  EXPECT_TRUE(has_lines_in_order(again.out, {"Versão do banco de dados: 1.2.5.0"}));
  EXPECT_EQ(again.err, "");
}

// Uses a publication the test can edit, not the shared sample one.
TEST(Startup, UpdatesSwitchedOffLeaveTheRunWithoutSummary) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::OwnPublication own;
  // With ativo set to false the server reports itself inactive. The run must end with status 2
  // after the start line, with neither the failure line nor any "concluída" summary.
  std::ofstream(own.root() / "ativo.json", std::ios::trunc) << "{\"ativo\": false}";
  SampleInstallation site(own.server.api(), own.server.ca_file());
  testing::ScopedEnv display("DISPLAY", nullptr);
  const testing::ProgramRun run = site.run(with(kHeadlessLoja, {"--update", "nfe"}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_TRUE(has_lines_in_order(
      run.out, {"Iniciando atualização...", "Servidor de atualização não está ativo"}));
  EXPECT_EQ(run.out.find("Erro na atualização"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("concluída"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace lumetra
