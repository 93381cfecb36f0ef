// Tests of the lumetra executable's command line: --version, --help, usage errors and the
// headless start-up, run as a separate process from a copy in a temporary program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

// Each test gets its own temporary folder holding a copy of the built program. run() puts that
// copy's path in front of the arguments and hands the folder to run_program; read_update_log later
// reads the update log the copy wrote from that same folder.
class HeadlessTest : public ::testing::Test {
 protected:
  // The build folder comes from the environment. When it is unset, the fatal assertion ends SetUp
  // and gtest then skips the test body, so no test runs without a program.
  void SetUp() override {
    const char* build = std::getenv("LUMETRA_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "LUMETRA_BUILD_DIR is not set";
    program_ = folder_.path() / "lumetra";
    // copy_file with default options fails if the target exists, which a fresh folder per test
    // rules out. Copying keeps whatever the program writes beside itself inside this test's
    // folder.
    std::filesystem::copy_file(std::filesystem::path(build) / "lumetra", program_);
  }
  // Taken by value so the program's path can be put first without touching the caller's list.
  testing::ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), program_.string());
    return testing::run_program(args, folder_.path());
  }

  // Missing bootstrap files are not fetched from the maker's site: it refuses at once.
  testing::ScopedEnv dist_{"LUMETRA_DIST_URL", "https://127.0.0.1:1/"};
  // Declared after dist_, so it is built after the variable is set and destroyed before the
  // variable is restored.
  testing::TempFolder folder_;
  // Set in SetUp to the copy's path inside folder_.
  std::filesystem::path program_;
};

TEST_F(HeadlessTest, VersionPrintsTheEmbeddedFileVersion) {
  const auto result = run({"--version"});
  EXPECT_EQ(result.exit_status, 0);
  // The output must be the version text and a newline, with nothing after it.
  EXPECT_EQ(result.out, LUMETRA_VERSION_TEXT "\n");
}

TEST_F(HeadlessTest, HelpPrintsTheUsage) {
  const auto result = run({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  // rfind(prefix, 0) can only match at position 0, so comparing its result with 0 is a starts-with
  // test.
  EXPECT_EQ(result.out.rfind("Uso: lumetra --headless", 0), 0u);
  EXPECT_NE(result.out.find("A inicialização nunca marca a caixa do banco de dados"),
            std::string::npos);
}

// Help and version win wherever they stand, even after switches that would otherwise start a run
// or look up a profile. The trace names the last argument, the one under test.
TEST_F(HeadlessTest, HelpAndVersionAnywhereAmongTheArguments) {
  const std::vector<std::vector<std::string>> help = {
      {"-h"}, {"-log", "--help"}, {"--headless", "--profile", "Loja", "-h"}};
  for (const auto& args : help) {
    SCOPED_TRACE(args.back());
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind("Uso: lumetra --headless", 0), 0u) << result.out;
  }
  // The braced list must spell out its element type, since nested braces alone cannot be deduced
  // as a vector of vectors.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v"}, std::vector<std::string>{"--headless", "--version"}}) {
    SCOPED_TRACE(args.back());
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, LUMETRA_VERSION_TEXT "\n");
  }
}

// An unknown switch such as -ibb only draws a warning, and the run carries on to start-up.
// Upper-case box names, the = form of --update and NONE are all accepted, so no usage text
// appears.
TEST_F(HeadlessTest, ForgivingSpellingsAndEveryIgnoredArgumentNamed) {
  // Without a configuration no profile can be selected: each is refused only after start-up.
  const std::vector<std::vector<std::string>> cases = {
      {"-ibb", "--headless", "--update=DB,Nfe"},
      {"--profile=Loja", "--update", "NONE", "--headless", "-ibb"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const auto result = run(args);
    // Status 2 comes from the missing configuration, after the arguments were accepted.
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_NE(result.err.find("Argumento ignorado: \"-ibb\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Uso:"), std::string::npos) << result.err;
  }
  // -IB and /log are known switches in other spellings, so no warning names them.
  const auto known = run({"--headless", "-IB", "/log"});
  EXPECT_EQ(known.err.find("Argumento ignorado"), std::string::npos) << known.err;
}

TEST_F(HeadlessTest, SwitchLinesGoToStandardOutputAndTheUpdateLog) {
  const auto result = run({"--headless", "/LOG", "-Ib"});
  // The switch lines come in the order given, followed by a line holding one space, before
  // anything else on standard output.
  EXPECT_EQ(result.out.rfind("* Salvando LOG *\n* Ignorando Backup *\n \n", 0), 0u) << result.out;
  EXPECT_EQ(result.exit_status, 2);  // no profile can be selected without a configuration
  EXPECT_NE(result.err.find("Selecione uma conexão"), std::string::npos);

  // In the log each line follows a ": " prefix and ends with CRLF. The second find must land after
  // the first to prove the order.
  const std::string log = testing::read_update_log(folder_.path());
  const auto salvando = log.find(": * Salvando LOG *\r\n");
  ASSERT_NE(salvando, std::string::npos) << log;
  EXPECT_GT(log.find(": * Ignorando Backup *\r\n"), salvando);
}

// Every usage error exits 64.
TEST_F(HeadlessTest, UsageErrorsExitWith64) {
  const std::vector<std::vector<std::string>> cases = {
      {"--headless", "--bogus"},
      {"--headless", "--update", "db,floppy"},
      {"--headless", "--profile"},
      {"--headless", "--\xFF\xFE"},
      {"--frobnicate"},
      {"--status", "--frobnicate"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 64);
    // The mistake's line and the hint, not the whole usage.
    EXPECT_EQ(result.err.rfind("lumetra: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\nAs opções estão em: lumetra --help\n"), std::string::npos)
        << result.err;
    // Two newlines means the mistake's line and the hint's line, with no usage text after them.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    // The argument made of raw bytes must not be copied back into the message.
    EXPECT_EQ(result.err.find('\xFF'), std::string::npos) << "raw bytes echoed";
  }
}

// Both files are written even though the run ends with status 2 for lack of a configuration.
TEST_F(HeadlessTest, ReportAndMetricsTakeTheirFileAfterAnEqualsSign) {
  const std::filesystem::path report = folder_.path() / "relatorio.json";
  const std::filesystem::path metrics = folder_.path() / "metricas.prom";
  const auto result =
      run({"--headless", "--report=" + report.string(), "--metrics=" + metrics.string()});
  EXPECT_EQ(result.exit_status, 2) << result.err;  // no configuration, no profile
  EXPECT_TRUE(std::filesystem::exists(report)) << result.err;
  EXPECT_TRUE(std::filesystem::exists(metrics)) << result.err;
}

TEST_F(HeadlessTest, AcceptsEveryBoxListAndNonUtf8Switches) {
  // The last argument, made of raw bytes, is neither a usage error nor a switch line: standard
  // output starts directly with the line of one space.
  const auto result = run({"--headless", "--update", "db,program,pdv,nfe,nfse", "--yes", "\xC3("});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out.rfind(" \n", 0), 0u) << result.out;
}

// Runs the program with standard error on a terminal of its own, `columns` wide when given;
// returns what that terminal got.
std::string run_on_terminal(const std::filesystem::path& program, const std::string& arg,
                            unsigned short columns = 0) {
  // forkpty gives the child a new terminal as its standard streams. The child sends standard
  // output to /dev/null, so only standard error reaches the terminal read here.
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  // With columns at 0, no window size is passed and the terminal keeps its default size.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit leaves the stdio buffers the child inherited
    // unflushed.
    _exit(127);
  }
  std::string received;
  char buffer[4096];
  // The loop ends when read returns 0 or fails. On Linux it fails with EIO once the child has
  // exited and its side of the terminal is closed.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  // Reaped only after reading, so the child never blocks on a full terminal while the parent waits
  // for it.
  waitpid(pid, nullptr, 0);
  close(terminal);
  return received;
}

TEST_F(HeadlessTest, BarsAreDrawnOnATerminalOnly) {
  // At the default size, each bar is drawn with 20 dots.
  const std::string terminal = run_on_terminal(program_, "--headless");
  EXPECT_NE(terminal.find("global [....................] 0%  etapa [....................] 0%"),
            std::string::npos)
      << terminal;
  EXPECT_NE(terminal.find("Selecione uma conexão"), std::string::npos) << terminal;
  // run_program gives the child no terminal, so no bar text may appear on standard error.
  const auto piped = run({"--headless"});
  EXPECT_EQ(piped.err.find("global"), std::string::npos) << piped.err;

  // A narrow terminal gets narrower bars, a very narrow one a short line: none wraps.
  const std::string narrow = run_on_terminal(program_, "--headless", 60);
  // At 60 columns, each bar shrinks to 11 dots so that the line still fits.
  EXPECT_NE(narrow.find("global [...........] 0%  etapa [...........] 0%"), std::string::npos)
      << narrow;
  // At 30 columns, the bars are dropped for a short percentage line.
  const std::string tiny = run_on_terminal(program_, "--headless", 30);
  EXPECT_EQ(tiny.find("global ["), std::string::npos) << tiny;
  EXPECT_NE(tiny.find("0% (etapa 0%) 0:0"), std::string::npos) << tiny;
}

}  // namespace
}  // namespace lumetra
