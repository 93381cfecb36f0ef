// gui_thread_front_end.h: the front end the engine reports to while its work runs on a worker
// thread. Every call reaches the window on the GUI thread, in the order made; a dialog or a
// question waits there for the operator and its answer comes back. Called on the GUI thread
// itself, it calls the window at once.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "app/front_end.h"
#include "gui/gui_thread_reporter.h"

namespace lumetra {

class GuiThreadFrontEnd : public FrontEnd {
 public:
  // context lives on the GUI thread; both must outlive this object and every call made to it.
  GuiThreadFrontEnd(QObject& context, FrontEnd& window)
      : context_(context), window_(window), reporter_(context, window) {}

  void add_line(std::string_view line) override { reporter_.add_line(line); }
  void clear_lines() override { reporter_.clear_lines(); }
  void set_partial_bar(int percent) override { reporter_.set_partial_bar(percent); }
  void set_global_bar(int percent) override { reporter_.set_global_bar(percent); }
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override {
    reporter_.show_message(kind, text, caption);
  }
  bool confirm(std::string_view text, std::string_view caption) override {
    return reporter_.confirm(text, caption);
  }
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override {
    return reporter_.confirm_detailed(text, detail, caption);
  }
  void set_transfer_rate(std::string_view text) override { reporter_.set_transfer_rate(text); }
  // The GUI thread paints by itself while a worker works; only a call on it processes events.
  void process_pending_events() override;
  bool interactive() const override { return window_.interactive(); }
  void ShowWaitWindow(std::string_view message) override;
  void HideWaitWindow() override;
  void show_state(const MainWindowState& state) override;

 private:
  // Runs call on the GUI thread: later, or at once when already there.
  void post(std::function<void()> call);

  QObject& context_;
  FrontEnd& window_;
  GuiThreadReporter reporter_;  // the calls that every reporter takes
};

}  // namespace lumetra
