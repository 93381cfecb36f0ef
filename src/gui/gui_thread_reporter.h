// gui_thread_reporter.h: a window's reporter and timer as work on a worker thread reaches them.
// Every call runs on the window's thread; a dialog or a question waits there for the operator
// and its answer comes back. The timer's ticks arrive on the window's thread.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <string>

#include "common/reporter.h"
#include "common/timer.h"

namespace lumetra {

class GuiThreadReporter : public Reporter {
 public:
  // context lives on the window's thread; both must outlive this object and every call to it.
  GuiThreadReporter(QObject& context, Reporter& window) : context_(context), window_(window) {}

  void add_line(std::string_view line) override;
  void clear_lines() override;
  void set_partial_bar(int percent) override;
  void set_global_bar(int percent) override;
  void set_transfer_rate(std::string_view text) override;
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override;
  // The window's thread paints by itself while a worker works.
  void process_pending_events() override {}
  bool interactive() const override { return window_.interactive(); }

 private:
  QObject& context_;
  Reporter& window_;
};

class GuiThreadTimer : public Timer {
 public:
  // context lives on the timer's thread; both must outlive this object.
  GuiThreadTimer(QObject& context, Timer& timer) : context_(context), timer_(timer) {}

  void start(std::chrono::milliseconds interval, std::function<void()> on_tick) override;
  void stop() override;

 private:
  QObject& context_;
  Timer& timer_;
};

}  // namespace lumetra
