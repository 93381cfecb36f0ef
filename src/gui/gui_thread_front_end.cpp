// gui_thread_front_end.cpp: calls queued to the window's thread through its event loop.
#include "gui/gui_thread_front_end.h"

#include <QMetaObject>
#include <QThread>

namespace lumetra {

bool GuiThreadFrontEnd::on_gui_thread() const {
  return QThread::currentThread() == context_.thread();
}

void GuiThreadFrontEnd::post(std::function<void()> call) {
  if (on_gui_thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection);
}

void GuiThreadFrontEnd::run_and_wait(const std::function<void()>& call) {
  if (on_gui_thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(&context_, call, Qt::BlockingQueuedConnection);
}

void GuiThreadFrontEnd::add_line(std::string_view line) {
  post([this, text = std::string(line)] { window_.add_line(text); });
}

void GuiThreadFrontEnd::clear_lines() {
  post([this] { window_.clear_lines(); });
}

void GuiThreadFrontEnd::set_partial_bar(int percent) {
  post([this, percent] { window_.set_partial_bar(percent); });
}

void GuiThreadFrontEnd::set_global_bar(int percent) {
  post([this, percent] { window_.set_global_bar(percent); });
}

void GuiThreadFrontEnd::show_message(DialogKind kind, std::string_view text,
                                     std::string_view caption) {
  run_and_wait([&] { window_.show_message(kind, text, caption); });
}

bool GuiThreadFrontEnd::confirm(std::string_view text, std::string_view caption) {
  bool answer = false;
  run_and_wait([&] { answer = window_.confirm(text, caption); });
  return answer;
}

bool GuiThreadFrontEnd::confirm_detailed(std::string_view text, std::string_view detail,
                                         std::string_view caption) {
  bool answer = false;
  run_and_wait([&] { answer = window_.confirm_detailed(text, detail, caption); });
  return answer;
}

void GuiThreadFrontEnd::set_transfer_rate(std::string_view text) {
  post([this, rate = std::string(text)] { window_.set_transfer_rate(rate); });
}

void GuiThreadFrontEnd::process_pending_events() {
  if (on_gui_thread()) window_.process_pending_events();
}

void GuiThreadFrontEnd::ShowWaitWindow(std::string_view message) {
  post([this, text = std::string(message)] { window_.ShowWaitWindow(text); });
}

void GuiThreadFrontEnd::HideWaitWindow() {
  post([this] { window_.HideWaitWindow(); });
}

void GuiThreadFrontEnd::show_state(const MainWindowState& state) {
  post([this, copy = state] { window_.show_state(copy); });
}

}  // namespace lumetra
