// headless.h: the front end without windows, for support staff's scripts:
//   lumetra --headless [--profile NAME] [--update LIST] [--yes] [SWITCH ...]
// Status lines go to standard output, dialog texts to standard error, and the two bars are
// drawn on standard error when it is a terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/exit_status.h"
#include "app/front_end.h"
#include "common/result.h"

namespace lumetra {

struct HeadlessOptions {
  std::optional<std::string> profile;
  std::optional<std::set<std::string>> update;  // the boxes to tick; empty set for "none"
  bool yes = false;
  std::vector<std::string> switches;  // the start-up switches, in command-line order
  std::filesystem::path report;       // --report FILE: the run's JSON report; empty for none
  std::filesystem::path metrics;      // --metrics FILE: its Prometheus metrics; empty for none
};

// The boxes of an --update list: a comma-separated subset of db,program,pdv,nfe,nfse, or
// "none". A failure's message names the unknown box.
Result<std::set<std::string>> parse_update_list(const std::string& list);
// Ticks exactly the boxes in the list. A box that start-up disabled cannot be ticked: false,
// with the reason shown.
bool tick_boxes(Engine& engine, const std::set<std::string>& names, FrontEnd& front_end);

// Parses the words after --headless. A failure's message is the usage error to print.
Result<HeadlessOptions> parse_headless_options(const std::vector<std::string>& words);

// Runs start-up and one update run; returns the exit status. The report and metrics asked for
// are written at the end, whatever the outcome; one that cannot be written is only said on
// standard error.
int run_headless(const HeadlessOptions& options, const std::string& program_path);

class HeadlessFrontEnd : public FrontEnd {
 public:
  // answer_yes: how confirmations are answered. The bars are drawn only when the error
  // stream is a terminal; then a ticker redraws them with the time elapsed, so a long
  // statement or transfer never looks frozen.
  HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool answer_yes);
  ~HeadlessFrontEnd() override;
  HeadlessFrontEnd(const HeadlessFrontEnd&) = delete;
  HeadlessFrontEnd& operator=(const HeadlessFrontEnd&) = delete;

  void add_line(std::string_view line) override;
  void clear_lines() override {}
  void set_partial_bar(int percent) override;
  void set_global_bar(int percent) override;
  void set_transfer_rate(std::string_view text) override;
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
  // The detail on a line of its own before the question.
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override;
  void process_pending_events() override {}
  bool interactive() const override { return false; }
  // Nobody sees a wait window or the controls here.
  void ShowWaitWindow(std::string_view) override {}
  void HideWaitWindow() override {}
  void show_state(const MainWindowState&) override {}

 private:
  void erase_bars();
  void draw_bars();
  void write_err(std::string_view text);
  void tick();

  std::FILE* out_;
  std::FILE* err_;
  bool answer_yes_;
  bool draw_bars_;
  bool bars_shown_ = false;
  int partial_ = 0;
  int global_ = 0;
  std::string transfer_rate_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mutex_;  // guards both streams and the fields above against the ticker
  std::condition_variable stop_ticker_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace lumetra
