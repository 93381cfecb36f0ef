// recording_front_end.h: the tests' front end: the recording reporter plus the wait window's
// texts and the last state of the controls it was shown.
#pragma once

#include <string>
#include <vector>

#include "app/front_end.h"
#include "support/recording_reporter.h"

namespace lumetra::testing {

class RecordingFrontEnd : public RecordingReporterOf<FrontEnd> {
 public:
  void ShowWaitWindow(std::string_view message) override {
    wait_texts.emplace_back(message);
    wait_shown = true;
  }
  void HideWaitWindow() override { wait_shown = false; }
  void show_state(const MainWindowState& shown) override { state = shown; }

  std::vector<std::string> wait_texts;
  bool wait_shown = false;
  MainWindowState state;
};

}  // namespace lumetra::testing
