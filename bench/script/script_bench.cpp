// script_bench.cpp: runs one script file with ExecuteScript on the data database of a profile,
// as the database update does, printing nothing.
//   script_bench PROGRAM_FOLDER PROFILE SCRIPT_FILE
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/progress.h"
#include "config/custom_config.h"
#include "database/server_connections.h"
#include "dbupdate/script_runner.h"

namespace {

// Keeps every line it is given instead of printing it, so main can print them all only on failure;
// the other calls do nothing, and confirm always answers no.
class SilentReporter : public lumetra::Reporter {
 public:
  void add_line(std::string_view line) override { lines += std::string(line) + "\n"; }
  void clear_lines() override {}
  void set_partial_bar(int) override {}
  void set_global_bar(int) override {}
  void show_message(lumetra::DialogKind, std::string_view, std::string_view) override {}
  bool confirm(std::string_view, std::string_view) override { return false; }
  void process_pending_events() override {}
  bool interactive() const override { return false; }

  std::string lines;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: script_bench PROGRAM_FOLDER PROFILE SCRIPT_FILE\n";
    return 64;
  }
  SilentReporter reporter;
  if (!lumetra::Init_Config(argv[1], false, reporter)) {
    std::cerr << "no Quelmar.ini in " << argv[1] << "\n";
    return 1;
  }
  // Read in binary so the script's bytes, line ends included, reach ExecuteScript unchanged.
  std::ifstream file(argv[3], std::ios::binary);
  std::ostringstream script;
  script << file.rdbuf();
  lumetra::Progress progress(reporter);
  lumetra::ServerConnections connections(progress);
  lumetra::ScriptRunner runner(connections, progress);
  const bool done = runner.ExecuteScript(argv[2], script.str(), lumetra::stDados, true);
  // Any reported line also counts as a failure, so a run that prints nothing is the only success.
  if (!done || !reporter.lines.empty()) {
    std::cerr << reporter.lines;
    return 1;
  }
  return 0;
}
