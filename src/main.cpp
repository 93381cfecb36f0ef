// main.cpp: the program's entry; chooses the front end from the command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/operator_commands.h"
#include "app/self_update.h"
#include "common/program_file.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "gui/window_front_end.h"
#include "platform/file_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: lumetra --headless [--profile NAME] [--update LIST] [--yes] [--report FILE]\n"
    "                          [--metrics FILE] [SWITCH ...]\n"
    "       lumetra [SWITCH ...]\n"
    "       lumetra --status [--profile NAME] [--json]\n"
    "       lumetra --plan [--profile NAME] [--update LIST] [--json] [SWITCH ...]\n"
    "       lumetra --restore BACKUP [--profile NAME] [--yes] [--files] [-iu] [-ib] [-db]\n"
    "       lumetra --version (or -v)\n"
    "       lumetra --help (or -h)\n"
    "\n"
    "  (no option)     open the main window (needs a display)\n"
    "  --headless      run start-up and one update run without windows; status lines go to\n"
    "                  standard output, dialog texts to standard error\n"
    "                  (--help and --version anywhere; --headless in any position)\n"
    "  --profile NAME  the connection profile to update (default: the remembered one)\n"
    "  --update LIST   the boxes to tick: a comma-separated subset of db,program,pdv,nfe,nfse,\n"
    "                  or none, in any case (default: as start-up ticks them); also\n"
    "                  --profile=NAME and --update=LIST\n"
    "  --yes           answer Yes to every confirmation (default: No)\n"
    "  --report FILE   at the end of the run, write what it did to FILE as JSON\n"
    "  --metrics FILE  at the end of the run, write its key figures to FILE in the\n"
    "                  Prometheus text format\n"
    "  --status        where the installation stands: databases, update flag and lock, a\n"
    "                  version cut short, programs, last run, newest backup\n"
    "  --plan          what an update run would do, changing nothing\n"
    "  --restore       put back BACKUP (a backup folder, or latest) into both databases,\n"
    "                  after copying them as they are into a new backup folder; --files\n"
    "                  also the program files it copied; refused while Quelmar is open or\n"
    "                  another station is connected (-iu: restore all the same; -ib: no\n"
    "                  copy first; -db: a hosted database server)\n"
    "  --json          the status or the plan as one JSON document\n"
    "  SWITCH          -ib (no backup), -p (personalization only), -iu (ignore connected\n"
    "                  users), -log (write logs/logatu_yyyymmdd.txt), -db (allow hosted\n"
    "                  databases); also written with /\n"
    "\n"
    "Start-up never ticks the database box: to update the database, tick it in the window,\n"
    "or give --update db (or a list that holds db).\n"
    "\n"
    "Exit status: 0 success, 1 the update failed, 2 refused before the run, 3 the program\n"
    "replaced itself (run it again), 64 usage error, 130 and 143 stopped by SIGINT or\n"
    "SIGTERM at a safe point (run it again to continue). --plan: 0 nothing would change, 10\n"
    "the run would change something, 1 the plan could not be made, 2 the run would be\n"
    "refused. --restore: 0 restored, 1 not (or not all) restored, 2 refused, nothing changed.\n";

int print_version(const std::string& program_path) {
  const auto version = lumetra::read_file_version(program_path);
  if (!version.ok() || !version.value()) {
    std::fprintf(stderr, "lumetra: no file version in %s\n", program_path.c_str());
    return 1;
  }
  std::printf("%s\n", version.value()->text().c_str());
  return 0;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "lumetra: %s\n%s", message.c_str(), kUsage);
  return lumetra::kExitUsage;
}

int run(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  std::string program_path = lumetra::executable_path().string();
  if (program_path.empty()) program_path = argv[0];

  // Run again right after it replaced itself, the program may still be the old one: started
  // before the swap script put the new one in place, or just before it did.
  if (lumetra::executable_replaced() ||
      lumetra::WaitForPendingSwap(program_path, std::chrono::seconds(10))) {
    execv(program_path.c_str(), argv);
    std::fprintf(stderr, "lumetra: the new program could not be started: %s\n",
                 std::strerror(errno));
  }
  const lumetra::CommandLine line = lumetra::normalize_command_line(words);
  if (line.mode == lumetra::CommandLine::Mode::kVersion) return print_version(program_path);
  if (line.mode == lumetra::CommandLine::Mode::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.mode == lumetra::CommandLine::Mode::kWindow &&
      lumetra::is_operator_command(line.words)) {
    const auto options = lumetra::parse_operator_options(line.words);
    if (!options.ok()) return usage_error(options.failure().message);
    return lumetra::run_operator_command(options.value(), program_path);
  }
  if (line.mode == lumetra::CommandLine::Mode::kWindow) {
    // The window takes the start-up switches only; a word like an option of ours is a mistake.
    for (const std::string& word : line.words)
      if (word.rfind("--", 0) == 0)
        return usage_error("unknown option '" + lumetra::printable_utf8(word) + "'");
    return lumetra::run_window(line.words, program_path);
  }
  const auto options = lumetra::parse_headless_options(line.words);
  if (!options.ok()) return usage_error(options.failure().message);
  return lumetra::run_headless(options.value(), program_path);
}

}  // namespace

int main(int argc, char** argv) {
  // Every front end catches at its own boundaries; this is the last one, so that even an error
  // nobody foresaw ends with its text and the failure status instead of an abort.
  lumetra::install_interrupt_handlers();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumetra: %s\n", e.what());
    return 1;
  }
}
