// reporter.h: the one interface through which the engine shows things to the operator:
// status lines, the two progress bars, dialogs and the processing of pending events.
// The Qt window, the headless printer and the tests' recorder implement it.
#pragma once

#include <string_view>

namespace lumetra {

enum class DialogKind { kInformation, kWarning, kError, kPlain };

class Reporter {
 public:
  virtual ~Reporter() = default;

  // Appends one line to the on-screen log.
  virtual void add_line(std::string_view line) = 0;
  // Empties the on-screen log.
  virtual void clear_lines() = 0;
  // Bar positions, always already clamped to 0..100.
  virtual void set_partial_bar(int percent) = 0;
  virtual void set_global_bar(int percent) = 0;
  // The rate and time left of a download, shown beside the partial bar; empty hides it.
  virtual void set_transfer_rate(std::string_view) {}
  // A modal message with an OK button; an empty caption means the default one.
  virtual void show_message(DialogKind kind, std::string_view text, std::string_view caption) = 0;
  // A Yes/No question; true means Yes.
  virtual bool confirm(std::string_view text, std::string_view caption) = 0;
  // The same question, with a line of detail (what it is about) where the front end has room
  // for it; by default the question alone.
  virtual bool confirm_detailed(std::string_view text, std::string_view detail,
                                std::string_view caption) {
    (void)detail;
    return confirm(text, caption);
  }
  // Lets the front end paint and handle input in the middle of long work.
  virtual void process_pending_events() = 0;
  // False when nobody can answer a dialog (headless): loops that wait for the operator
  // to fix something must give up at once instead.
  virtual bool interactive() const = 0;
};

}  // namespace lumetra
