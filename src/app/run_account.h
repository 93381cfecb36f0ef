// run_account.h: what one headless run did, gathered while it runs for the report that machines
// read afterwards: start and end, the exit status and outcome line, each stage with its result
// and duration, the versions before and after, the bytes downloaded and the backup folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/run_observer.h"

namespace lumetra {

struct StageRecord {
  std::string name;
  enum class Result { kSucceeded, kFailed, kInterrupted } result = Result::kInterrupted;
  std::chrono::duration<double> duration{};  // up to its end, or to the run's end if none came
};

struct VersionChange {
  std::optional<std::string> before;  // no value where none was found
  std::optional<std::string> after;
};

struct PackageRecord {
  std::string name;  // the file that carries the version, in the program folder
  VersionChange version;
};

class RunAccount : public RunObserver {
 public:
  // program_file is the running executable; the versions of the programs beside it are read
  // now, as the versions before the run.
  explicit RunAccount(const std::filesystem::path& program_file);

  void stage_started(std::string_view stage) override;
  void stage_ended(std::string_view stage, bool succeeded) override;
  void database_version_read(std::string_view version) override;
  void published_version_read(std::string_view version) override;
  void check_failed(std::string_view check) override;
  void line_shown(std::string_view line);
  void dialog_shown(std::string_view text);

  // Ends the record: the end time, the versions after the run (the new Lumetra waiting as
  // "lumetra.new" after a self-update), and backup_root's newest folder when a backup was made.
  void finish(int exit_status, const std::filesystem::path& backup_root);

  std::string profile;  // empty when none was selected
  std::int64_t bytes_downloaded = 0;

  const std::filesystem::path& program_folder() const { return program_folder_; }
  std::chrono::system_clock::time_point started() const { return started_; }
  std::chrono::system_clock::time_point ended() const { return ended_; }
  int exit_status() const { return exit_status_; }
  const std::string& outcome() const { return outcome_; }
  const VersionChange& database() const { return database_; }
  const std::optional<std::string>& published_version() const { return published_; }
  // Whether the database was left older than the published version; no value when either is
  // unknown.
  std::optional<bool> database_behind() const;
  const std::string& lumetra_version() const { return lumetra_version_; }
  const std::vector<PackageRecord>& packages() const { return packages_; }
  const std::vector<StageRecord>& stages() const { return stages_; }
  const std::optional<std::filesystem::path>& backup_folder() const { return backup_folder_; }

 private:
  std::filesystem::path program_file_;
  std::filesystem::path program_folder_;
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point ended_;
  std::chrono::steady_clock::time_point stage_start_;
  int exit_status_ = -1;
  std::string outcome_;
  std::string last_line_;
  std::string last_dialog_;
  bool backup_made_ = false;
  std::string lumetra_version_;
  VersionChange database_;
  std::optional<std::string> published_;
  std::vector<PackageRecord> packages_;
  std::vector<StageRecord> stages_;
  std::optional<std::filesystem::path> backup_folder_;
};

// A front end that shows everything through another one and hands the lines and dialog texts
// to a record as well.
class AccountingFrontEnd : public FrontEnd {
 public:
  AccountingFrontEnd(FrontEnd& shown, RunAccount& record) : shown_(shown), record_(record) {}

  void add_line(std::string_view line) override;
  void clear_lines() override { shown_.clear_lines(); }
  void set_partial_bar(int percent) override { shown_.set_partial_bar(percent); }
  void set_global_bar(int percent) override { shown_.set_global_bar(percent); }
  void set_transfer_rate(std::string_view text) override { shown_.set_transfer_rate(text); }
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override {
    return shown_.confirm(text, caption);
  }
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override {
    return shown_.confirm_detailed(text, detail, caption);
  }
  void process_pending_events() override { shown_.process_pending_events(); }
  bool interactive() const override { return shown_.interactive(); }
  void ShowWaitWindow(std::string_view message) override { shown_.ShowWaitWindow(message); }
  void HideWaitWindow() override { shown_.HideWaitWindow(); }
  void show_state(const MainWindowState& state) override { shown_.show_state(state); }

 private:
  FrontEnd& shown_;
  RunAccount& record_;
};

}  // namespace lumetra
