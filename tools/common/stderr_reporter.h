// stderr_reporter.h: the reporter of the small tools beside lumetra: dialog texts go to standard
// error, status lines and bars are dropped, and nobody is there to answer a question.
#pragma once

#include <cstdio>
#include <string_view>

#include "common/reporter.h"

namespace lumetra::tools {

class StderrReporter : public Reporter {
 public:
  void add_line(std::string_view) override {}
  void clear_lines() override {}
  void set_partial_bar(int) override {}
  void set_global_bar(int) override {}
  void show_message(DialogKind, std::string_view text, std::string_view) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  bool confirm(std::string_view, std::string_view) override { return false; }
  void process_pending_events() override {}
  bool interactive() const override { return false; }
};

}  // namespace lumetra::tools
