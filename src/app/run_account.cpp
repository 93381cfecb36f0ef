// run_account.cpp: gathering the account of a headless run.
#include "app/run_account.h"

#include <algorithm>
#include <system_error>

#include "app/headless.h"
#include "common/run_summary.h"
#include "common/text.h"
#include "platform/file_version.h"

namespace lumetra {
namespace {

// The programs whose versions the report follows, besides Lumetra itself.
constexpr const char* kProgramFiles[] = {"Quelmar.exe", "Vendrix.exe"};

// The whole trimmed status line that marks a backup as made; line_shown compares it exactly, so
// the shown wording and this text must stay equal.
constexpr const char* kBackupDoneLine = "Backup concluído com sucesso";

// No value both when reading fails and when the file carries no version, so the report writes null
// in either case.
std::optional<std::string> version_of(const std::filesystem::path& file) {
  const auto version = read_file_version(file);
  if (!version.ok() || !version.value()) return std::nullopt;
  return version.value()->text();
}

// The newest of the dated backup folders, whose names sort as their dates do.
std::optional<std::filesystem::path> newest_folder(const std::filesystem::path& root) {
  // Stays without a value when root cannot be listed or holds no folder; names compare as paths,
  // lexicographically.
  std::optional<std::filesystem::path> newest;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error) && (!newest || it->path().filename() > newest->filename()))
      newest = it->path();
  }
  return newest;
}

}  // namespace

RunAccount::RunAccount(const std::filesystem::path& program_file)
    : program_file_(program_file), program_folder_(program_file.parent_path() / "") {
  lumetra_version_ = version_of(program_file_).value_or("");
  // Lumetra itself is always packages_[0]; finish relies on that index to read the new version
  // from lumetra.new after a self-update.
  packages_.push_back({"lumetra", {version_of(program_file_), std::nullopt}});
  for (const char* name : kProgramFiles)
    packages_.push_back({name, {version_of(program_folder_ / name), std::nullopt}});
}

void RunAccount::stage_started(std::string_view stage) {
  // A new stage opens as interrupted with zero duration and stays so unless stage_ended names it.
  stages_.push_back({std::string(stage), StageRecord::Result::kInterrupted, {}});
  stage_start_ = std::chrono::steady_clock::now();
}

void RunAccount::stage_ended(std::string_view stage, bool succeeded) {
  // Only the newest stage can be ended, and only under its own name; an end for another stage, or
  // with none open, is ignored.
  if (stages_.empty() || stages_.back().name != stage) return;
  stages_.back().result =
      succeeded ? StageRecord::Result::kSucceeded : StageRecord::Result::kFailed;
  stages_.back().duration = std::chrono::steady_clock::now() - stage_start_;
}

// The first read fills before, and every later read overwrites after, so after holds the last
// version read.
void RunAccount::database_version_read(std::string_view version) {
  if (!database_.before)
    database_.before = std::string(version);
  else
    database_.after = std::string(version);
}

void RunAccount::check_failed(std::string_view check) {
  // Recorded as a stage already failed, with zero duration; stage_start_ is not touched.
  stages_.push_back({std::string(check), StageRecord::Result::kFailed, {}});
}

void RunAccount::published_version_read(std::string_view version) {
  published_ = std::string(version);
}

std::optional<bool> RunAccount::database_behind() const {
  // The version after the run is preferred, with the version before as the fallback when no later
  // read came.
  const std::optional<std::string>& now = database_.after ? database_.after : database_.before;
  if (!now || !published_) return std::nullopt;
  return lumetra::database_behind(*now, *published_);
}

void RunAccount::line_shown(std::string_view line) {
  const std::string text = Trim(line);
  // Blank lines leave last_line_ alone, so the outcome falls back to the last line that had text.
  if (text.empty()) return;
  last_line_ = text;
  // Once the done line has been seen, the flag stays set for the rest of the run.
  backup_made_ = backup_made_ || text == kBackupDoneLine;
}

void RunAccount::dialog_shown(std::string_view text) { last_dialog_ = Trim(text); }

void RunAccount::finish(int exit_status, const std::filesystem::path& backup_root) {
  ended_ = std::chrono::system_clock::now();
  exit_status_ = exit_status;
  // Only the last stage is checked: an open final stage is timed up to now, while an earlier
  // interrupted stage keeps zero.
  if (!stages_.empty() && stages_.back().result == StageRecord::Result::kInterrupted)
    stages_.back().duration = std::chrono::steady_clock::now() - stage_start_;

  // A database stage that did not succeed left no version read after it: unknown, not "as
  // before", since it may have stopped between two versions. Without the stage it is unchanged.
  const bool database_stage_ran =
      std::any_of(stages_.begin(), stages_.end(),
                  [](const StageRecord& stage) { return stage.name == "database"; });
  // With versions v1 read before and no "database" stage, after becomes v1; a "database" stage
  // that failed leaves after empty, and the report writes null.
  if (!database_.after && !database_stage_ran) database_.after = database_.before;

  const std::filesystem::path waiting = program_folder_ / "lumetra.new";
  std::error_code error;
  // The waiting file counts only with the self-update status; an error while checking that it
  // exists counts as absent.
  const bool swapped = exit_status == kExitSelfUpdated && std::filesystem::exists(waiting, error);
  packages_[0].version.after = version_of(swapped ? waiting : program_file_);
  for (std::size_t i = 1; i < packages_.size(); ++i)
    packages_[i].version.after = version_of(program_folder_ / packages_[i].name);

  // The folder is looked up only when the done line was shown and a root was given; otherwise
  // backup_folder_ stays empty.
  if (backup_made_ && !backup_root.empty()) backup_folder_ = newest_folder(backup_root);

  // A self-update names the new version, or "?" when it is unknown; a refused run with a dialog
  // reports that dialog; every other case uses the last non-blank line.
  if (exit_status == kExitSelfUpdated)
    outcome_ = "Lumetra substituído pela versão " + packages_[0].version.after.value_or("?") +
               "; execute novamente.";
  else if (exit_status == kExitRefused && !last_dialog_.empty())
    outcome_ = last_dialog_;
  else
    outcome_ = last_line_;
}

// The record sees each line before it is passed on for display.
void AccountingFrontEnd::add_line(std::string_view line) {
  record_.line_shown(line);
  shown_.add_line(line);
}

void AccountingFrontEnd::show_message(DialogKind kind, std::string_view text,
                                      std::string_view caption) {
  record_.dialog_shown(text);
  shown_.show_message(kind, text, caption);
}

}  // namespace lumetra
