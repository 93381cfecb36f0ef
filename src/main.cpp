// main.cpp: the program's entry; chooses the front end from the command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/self_update.h"
#include "common/program_file.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "gui/window_front_end.h"
#include "platform/file_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: lumetra --headless [--profile NAME] [--update LIST] [--yes] [SWITCH ...]\n"
    "       lumetra [SWITCH ...]\n"
    "       lumetra --version\n"
    "       lumetra --help\n"
    "\n"
    "  (no option)     open the main window (needs a display)\n"
    "  --headless      run start-up and one update run without windows; status lines go to\n"
    "                  standard output, dialog texts to standard error\n"
    "  --profile NAME  the connection profile to update (default: the remembered one)\n"
    "  --update LIST   the boxes to tick: a comma-separated subset of db,program,pdv,nfe,nfse,\n"
    "                  or none (default: as start-up ticks them)\n"
    "  --yes           answer Yes to every confirmation (default: No)\n"
    "  SWITCH          -ib (no backup), -p (personalization only), -iu (ignore connected\n"
    "                  users), -log (write logs/logatu_yyyymmdd.txt), -db (allow hosted\n"
    "                  databases); also written with /\n"
    "\n"
    "Exit status: 0 success, 1 the update failed, 2 refused before the run, 3 the program\n"
    "replaced itself (run it again), 64 usage error, 130 and 143 stopped by SIGINT or\n"
    "SIGTERM at a safe point (run it again to continue).\n";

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
  std::setlocale(LC_TIME, "");  // the update log's date and time follow the user's locale
  const std::vector<std::string> words(argv + 1, argv + argc);
  std::string program_path = lumetra::executable_path().string();
  if (program_path.empty()) program_path = argv[0];

  // Run again right after it replaced itself, the program may still be the old one.
  if (lumetra::WaitForPendingSwap(program_path, std::chrono::seconds(10))) {
    execv(program_path.c_str(), argv);
    std::fprintf(stderr, "lumetra: the new program could not be started: %s\n",
                 std::strerror(errno));
  }
  if (words.size() == 1 && words[0] == "--version") return print_version(program_path);
  if (words.size() == 1 && words[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (words.empty() || words[0] != "--headless") {
    // The window takes the start-up switches only; a word like an option of ours is a mistake.
    for (const std::string& word : words)
      if (word.rfind("--", 0) == 0)
        return usage_error("unknown option '" + lumetra::printable_utf8(word) + "'");
    return lumetra::run_window(words, program_path);
  }
  const auto options =
      lumetra::parse_headless_options(std::vector<std::string>(words.begin() + 1, words.end()));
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
