// operator_commands.cpp: parsing of --status, --plan and --restore, and their runs over the
// engine: a read-only start-up, the profile as the operator names it (not remembered), then
// the engine's status, plan or restore.
#include "app/operator_commands.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <filesystem>
#include <span>

#include "app/engine.h"
#include "app/headless.h"
#include "app/installation_status.h"
#include "app/plan.h"
#include "app/profile_choice.h"
#include "app/program_folder_lock.h"
#include "common/text.h"
#include "config/custom_config.h"

namespace lumetra {
namespace {

constexpr const char* kStatus = "--status";
constexpr const char* kPlan = "--plan";
constexpr const char* kRestore = "--restore";

bool is_switch(const std::string& word, std::span<const char* const> names) {
  for (const char* name : names)
    if (equals_ignore_case(word, std::string("-") + name) ||
        equals_ignore_case(word, std::string("/") + name))
      return true;
  return false;
}

constexpr const char* kPlanSwitches[] = {"ib", "p", "iu", "log", "db"};
// The run's switches that a restore heeds: connected stations ignored, no copy of the current
// databases first, a hosted database server restored all the same.
constexpr const char* kRestoreSwitches[] = {"iu", "ib", "db"};

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Why no profile can be selected: the one named on the command line does not exist, or none is
// named and none remembered. Empty when one is selected.
std::string select_profile(Engine& engine, const OperatorOptions& options) {
  if (options.profile) {
    if (std::optional<std::string> unknown = unknown_profile_line(*options.profile))
      return *unknown;
    engine.set_profile_text(*options.profile);
  }
  if (engine.FConexao.empty()) return "Selecione uma conexão";
  return std::string();
}

// What a script that asked for JSON reads when the command is refused before its report: the
// reason, and the profiles there are to choose from.
std::string refusal_json(const std::string& reason) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> out(buffer);
  out.StartObject();
  out.Key("erro");
  out.String(reason.c_str(), static_cast<rapidjson::SizeType>(reason.size()));
  out.Key("conexoes");
  out.StartArray();
  if (Config)
    for (const std::string& name : Config->Sistema().ConnectionNameList()) {
      const std::string shown = printable_utf8(name);
      out.String(shown.c_str(), static_cast<rapidjson::SizeType>(shown.size()));
    }
  out.EndArray();
  out.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

int exit_status_of(const Plan& plan) {
  if (!plan.refusal.empty()) return kExitRefused;
  if (!plan.faults.empty()) return kExitFailed;
  return plan.changes_something() ? kExitPlanChanges : kExitSucceeded;
}

int exit_status_of(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::kRestored:
      return kExitSucceeded;
    case RestoreOutcome::kFailed:
      return kExitFailed;
    case RestoreOutcome::kRefused:
      return kExitRefused;
  }
  return kExitFailed;
}

}  // namespace

bool is_operator_command(const std::vector<std::string>& words) {
  return !words.empty() && (words[0] == kStatus || words[0] == kPlan || words[0] == kRestore);
}

Result<OperatorOptions> parse_operator_options(const std::vector<std::string>& words) {
  OperatorOptions options;
  options.command = words[0] == kPlan      ? OperatorCommand::kPlan
                    : words[0] == kRestore ? OperatorCommand::kRestore
                                           : OperatorCommand::kStatus;
  const bool plan = options.command == OperatorCommand::kPlan;
  const bool restore = options.command == OperatorCommand::kRestore;
  std::size_t i = 1;
  if (restore) {
    if (words.size() < 2 || words[1].rfind("--", 0) == 0)
      return Failure{0, "--restore precisa de uma pasta de backup ou latest"};
    options.backup = words[1];
    i = 2;
  }
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool has_value = i + 1 < words.size();
    if (word == "--json" && !restore) {
      options.json = true;
    } else if ((word == "--yes" || word == "--files") && restore) {
      (word == "--yes" ? options.yes : options.files) = true;
    } else if (word == "--profile" || (word == "--update" && plan)) {
      if (!has_value) return Failure{0, "a opção " + word + " precisa de um valor"};
      const std::string& value = words[++i];
      if (word == "--profile") {
        options.profile = value;
        continue;
      }
      Result<std::set<std::string>> boxes = parse_update_list(value);
      if (!boxes.ok()) return boxes.failure();
      options.update = std::move(boxes).value();
    } else if ((plan && is_switch(word, kPlanSwitches)) ||
               (restore && is_switch(word, kRestoreSwitches))) {
      options.switches.push_back(word);
    } else {
      return Failure{0, "opção desconhecida '" + printable_utf8(word) + "' para " + words[0]};
    }
  }
  return options;
}

int run_operator_command(const OperatorOptions& options, const std::string& program_path) {
  const bool restore = options.command == OperatorCommand::kRestore;
  // The status and the plan print their report on standard output; what the stages say goes
  // to standard error beside it, so the report stays whole (one JSON document with --json).
  HeadlessFrontEnd front_end(restore ? stdout : stderr, stderr, options.yes);
  // A restore works in the program folder as a run does: one at a time.
  const std::optional<FolderLock> lock =
      restore ? lock_program_folder(std::filesystem::path(program_path).parent_path(), front_end)
              : std::nullopt;
  if (restore && !lock) return kExitRefused;
  Engine engine(front_end, program_path, true);
  std::vector<std::string> args{program_path};
  args.insert(args.end(), options.switches.begin(), options.switches.end());
  // Without settings start-up has said so already.
  const bool configured = engine.StartReadOnly(args);
  const std::string refusal = configured
                                  ? select_profile(engine, options)
                                  : "O arquivo de configuração Quelmar.ini não pôde ser lido.";
  if (!refusal.empty()) {
    if (configured) front_end.show_message(DialogKind::kWarning, refusal, "");
    if (options.json) print(refusal_json(refusal));
    return kExitRefused;
  }

  switch (options.command) {
    case OperatorCommand::kStatus: {
      const InstallationStatus status = engine.read_status();
      print(options.json ? status_json(status) : status_text(status));
      return kExitSucceeded;
    }
    case OperatorCommand::kPlan: {
      if (options.update && !tick_boxes(engine, *options.update, front_end)) return kExitRefused;
      const Plan plan = engine.plan_run();
      print(options.json ? plan_json(plan) : plan_text(plan));
      return exit_status_of(plan);
    }
    case OperatorCommand::kRestore:
      return exit_status_of(engine.restore_backup(options.backup, options.files));
  }
  return kExitFailed;
}

}  // namespace lumetra
