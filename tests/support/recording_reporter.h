// recording_reporter.h: a Reporter that keeps everything it is shown, for tests to assert on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reporter.h"

namespace lumetra::testing {

struct Dialog {
  DialogKind kind;
  std::string text;
  std::string caption;
};

// Base is Reporter or an interface derived from it (the engine's front end).
template <typename Base = Reporter>
class RecordingReporterOf : public Base {
 public:
  void add_line(std::string_view line) override { lines.emplace_back(line); }
  void clear_lines() override { lines.clear(); }
  void set_partial_bar(int percent) override { partial_bar.push_back(percent); }
  void set_global_bar(int percent) override { global_bar.push_back(percent); }
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override {
    dialogs.push_back({kind, std::string(text), std::string(caption)});
  }
  bool confirm(std::string_view text, std::string_view caption) override {
    dialogs.push_back({DialogKind::kPlain, std::string(text), std::string(caption)});
    return answer_yes;
  }
  void process_pending_events() override {
    ++events_processed;
    if (hook) hook();
  }
  bool interactive() const override { return is_interactive; }

  std::vector<std::string> lines;  // the on-screen log as it stands
  std::vector<int> partial_bar;    // every position the partial bar was given
  std::vector<int> global_bar;     // every position the global bar was given
  std::vector<Dialog> dialogs;     // messages and questions, in order
  int events_processed = 0;
  bool answer_yes = true;
  bool is_interactive = true;
  // Runs whenever events are processed: a test's way to act in the middle of long work.
  std::function<void()> hook;
};

using RecordingReporter = RecordingReporterOf<>;

}  // namespace lumetra::testing
