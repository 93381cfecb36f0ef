// gui_thread_front_end.cpp: calls queued to the window's thread through its event loop.
#include "gui/gui_thread_front_end.h"

#include <QThread>

#include "gui/gui_thread_call.h"

namespace lumetra {

void GuiThreadFrontEnd::post(std::function<void()> call) {
  post_to_thread_of(context_, std::move(call));
}

void GuiThreadFrontEnd::process_pending_events() {
  // Only the GUI thread may handle its own events; a call from a worker does nothing.
  if (QThread::currentThread() == context_.thread()) window_.process_pending_events();
}

void GuiThreadFrontEnd::ShowWaitWindow(std::string_view message) {
  // The message is copied into the lambda because the view may point at storage that is gone when
  // the queued call runs.
  post([this, text = std::string(message)] { window_.ShowWaitWindow(text); });
}

void GuiThreadFrontEnd::HideWaitWindow() {
  post([this] { window_.HideWaitWindow(); });
}

void GuiThreadFrontEnd::show_state(const MainWindowState& state) {
  // The state is copied for the same reason; the worker goes on without waiting for the window.
  post([this, copy = state] { window_.show_state(copy); });
}

}  // namespace lumetra
