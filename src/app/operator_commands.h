// operator_commands.h: the commands that support staff run beside the headless update:
//   lumetra --status [--profile NAME] [--json]
//   lumetra --plan [--profile NAME] [--update LIST] [--json] [SWITCH ...]
//   lumetra --restore BACKUP [--profile NAME] [--yes] [--files] [-iu] [-ib] [-db]
// --status and --plan change nothing; their report goes to standard output, the lines of the
// stages they ask to standard error. --restore prints its lines like a run.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumetra {

// --plan: the run would change something.
inline constexpr int kExitPlanChanges = 10;

enum class OperatorCommand { kStatus, kPlan, kRestore };

struct OperatorOptions {
  OperatorCommand command = OperatorCommand::kStatus;
  std::optional<std::string> profile;
  std::optional<std::set<std::string>> update;  // --plan: the boxes to tick
  bool json = false;                            // --status, --plan
  std::vector<std::string> switches;            // --plan, --restore: the start-up switches
  std::string backup;                           // --restore: a folder or "latest"
  bool yes = false;                             // --restore
  bool files = false;                           // --restore
};

// True when words (the command line without the program) name one of these commands.
bool is_operator_command(const std::vector<std::string>& words);
// Parses the whole command line without the program. A failure's message is the usage error.
Result<OperatorOptions> parse_operator_options(const std::vector<std::string>& words);
// Runs the command; returns the exit status.
int run_operator_command(const OperatorOptions& options, const std::string& program_path);

}  // namespace lumetra
