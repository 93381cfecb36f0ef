// End-to-end tests of what ends a headless run early: SIGINT and SIGTERM stop it at a safe
// point with a line of ours and a documented status, a second signal ends it at once, and a
// reader of the output that goes away ends nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/sample_installation.h"
#include "database/db_connection.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

using testing::SampleInstallation;

const std::vector<std::string> kDatabaseRun = {"--headless", "--profile", "Loja", "--update",
                                               "db",         "-ib",       "-log"};

// Waits until the program printed line (as a whole line), or gives up after a minute.
bool printed(SampleInstallation& site, const std::string& line) {
  for (int tries = 0; tries < 600; ++tries) {
    if (("\n" + site.out_so_far()).find("\n" + line + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(Interrupt, TheFirstSignalStopsTheRunAtASafePointAndRunningAgainFinishesIt) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::ScopedEnv display("DISPLAY", nullptr);
  struct Case {
    int signal;
    int exit_status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    SampleInstallation site(server->api(), server->ca_file);
    // A pause before every personalization page keeps the run in the database stage a while.
    const auto program = site.start(kDatabaseRun, "1500");
    ASSERT_TRUE(printed(site, "========== PERSONALIZAÇÃO ==========")) << site.out_so_far();
    program->signal(c.signal);
    const std::optional<int> status = program->exit_status(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running after the signal:\n" << site.out_so_far();
    EXPECT_EQ(*status, c.exit_status) << site.out_so_far() << program->err();
    // Where it stopped depends on the moment: between two statements, or between two tables.
    const std::string out = site.out_so_far();
    const std::size_t start = out.find("\nAtualização interrompida ");
    ASSERT_NE(start, std::string::npos) << out;
    const std::string stopped = out.substr(start + 1, out.find('\n', start + 1) - start - 1);
    const std::string go_on = ". Execute a atualização novamente para continuar de onde parou.";
    EXPECT_EQ(stopped.substr(stopped.size() - std::min(stopped.size(), go_on.size())), go_on);
    EXPECT_EQ(site.out_so_far().find("Erro na atualização"), std::string::npos);
    EXPECT_NE(site.update_log().find(stopped), std::string::npos) << site.update_log();

    const testing::ProgramRun again = site.run(kDatabaseRun);
    EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
    EXPECT_EQ(site.data_version(), "1.2.8.0");
  }
}

TEST(Interrupt, ASecondSignalEndsTheProgramAtOnce) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::ScopedEnv display("DISPLAY", nullptr);
  SampleInstallation site(server->api(), server->ca_file);
  // Another session holds a table the run reads first: a statement waits, and no safe point
  // comes while it does.
  DbConnection other;
  ASSERT_TRUE(other.connect(testing::root_settings(site.data())).ok());
  ASSERT_TRUE(other.execute("lock tables tbl_registro write").ok());
  const auto program = site.start(kDatabaseRun);
  ASSERT_TRUE(printed(site, "Verificando versão do banco de dados")) << site.out_so_far();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program->signal(SIGINT);
  // The first one only asks, and the statement goes on waiting.
  EXPECT_FALSE(program->exit_status(std::chrono::seconds(2)));
  program->signal(SIGINT);
  const std::optional<int> status = program->exit_status(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "the second signal did not end the program";
  EXPECT_EQ(*status, 130);
}

// lumetra --headless ... | head -1: the reader goes after the first line.
TEST(Interrupt, AReaderOfTheOutputThatGoesAwayEndsNothing) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::ScopedEnv display("DISPLAY", nullptr);
  SampleInstallation site(server->api(), server->ca_file);
  testing::ScopedEnv pause("LUMETRA_PAGE_PAUSE_MS", "0");
  testing::ScopedEnv config("XDG_CONFIG_HOME", site.config_folder().c_str());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string program = site.program().string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(pipe_fds[1], 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    close(pipe_fds[0]);
    execl(program.c_str(), program.c_str(), "--headless", "--profile", "Loja", "--update", "db",
          "-ib", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  char first = 0;
  ASSERT_EQ(read(pipe_fds[0], &first, 1), 1);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(site.data_version(), "1.2.8.0");
}

}  // namespace
}  // namespace lumetra
