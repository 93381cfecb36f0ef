// gui_thread_reporter.cpp: each call handed to the window's thread.
#include "gui/gui_thread_reporter.h"

#include "gui/gui_thread_call.h"

namespace lumetra {

void GuiThreadReporter::add_line(std::string_view line) {
  // Lines and bar positions are queued without waiting, so a worker reporting many of them is not
  // held up by painting; the text is copied because the queued call outlives line.
  post_to_thread_of(context_, [this, text = std::string(line)] { window_.add_line(text); });
}

void GuiThreadReporter::clear_lines() {
  post_to_thread_of(context_, [this] { window_.clear_lines(); });
}

void GuiThreadReporter::set_partial_bar(int percent) {
  post_to_thread_of(context_, [this, percent] { window_.set_partial_bar(percent); });
}

void GuiThreadReporter::set_global_bar(int percent) {
  post_to_thread_of(context_, [this, percent] { window_.set_global_bar(percent); });
}

void GuiThreadReporter::set_transfer_rate(std::string_view text) {
  post_to_thread_of(context_,
                    [this, rate = std::string(text)] { window_.set_transfer_rate(rate); });
}

void GuiThreadReporter::show_message(DialogKind kind, std::string_view text,
                                     std::string_view caption) {
  // A message box must be answered before the worker goes on, so this call blocks; capturing the
  // views by reference holds because this frame waits until the call has run.
  run_on_thread_of(context_, [&] { window_.show_message(kind, text, caption); });
}

bool GuiThreadReporter::confirm(std::string_view text, std::string_view caption) {
  // Written on the window's thread inside the call and read here only after run_on_thread_of has
  // returned.
  bool answer = false;
  run_on_thread_of(context_, [&] { answer = window_.confirm(text, caption); });
  return answer;
}

bool GuiThreadReporter::confirm_detailed(std::string_view text, std::string_view detail,
                                         std::string_view caption) {
  bool answer = false;
  run_on_thread_of(context_, [&] { answer = window_.confirm_detailed(text, detail, caption); });
  return answer;
}

void GuiThreadTimer::start(std::chrono::milliseconds interval, std::function<void()> on_tick) {
  // on_tick is moved inside the blocking call, which runs before start returns, so the reference
  // to the argument is still valid.
  run_on_thread_of(context_, [&] { timer_.start(interval, std::move(on_tick)); });
}

void GuiThreadTimer::stop() {
  run_on_thread_of(context_, [this] { timer_.stop(); });
}

}  // namespace lumetra
