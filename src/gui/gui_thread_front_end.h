// gui_thread_front_end.h: the front end the engine reports to while its work runs on a worker
// thread. Every call reaches the window on the GUI thread, in the order made; a dialog or a
// question waits there for the operator and its answer comes back. Called on the GUI thread
// itself, it calls the window at once.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "app/front_end.h"

namespace lumetra {

class GuiThreadFrontEnd : public FrontEnd {
 public:
  // context lives on the GUI thread; both must outlive this object and every call made to it.
  GuiThreadFrontEnd(QObject& context, FrontEnd& window) : context_(context), window_(window) {}

  void add_line(std::string_view line) override;
  void clear_lines() override;
  void set_partial_bar(int percent) override;
  void set_global_bar(int percent) override;
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override;
  void set_transfer_rate(std::string_view text) override;
  // The GUI thread paints by itself while a worker works; only a call on it processes events.
  void process_pending_events() override;
  bool interactive() const override { return window_.interactive(); }
  void ShowWaitWindow(std::string_view message) override;
  void HideWaitWindow() override;
  void show_state(const MainWindowState& state) override;

 private:
  bool on_gui_thread() const;
  // Runs call on the GUI thread: later, or at once when already there.
  void post(std::function<void()> call);
  // Runs call on the GUI thread and waits until it ran.
  void run_and_wait(const std::function<void()>& call);

  QObject& context_;
  FrontEnd& window_;
};

}  // namespace lumetra
