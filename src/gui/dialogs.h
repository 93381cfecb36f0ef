// dialogs.h: the message boxes the engine asks for, with Portuguese buttons. Each is modal
// over its parent and waits for the operator.
#pragma once

#include <QString>

#include "common/reporter.h"

class QWidget;

namespace lumetra {

// An information, warning, error or plain message with an "OK" button. An empty caption gives
// the application's title.
void show_message_box(QWidget* parent, DialogKind kind, const QString& text,
                      const QString& caption);
// A question with "Sim" and "Não"; true for "Sim". "Não" is the default button, so a hurried
// Enter changes nothing; closing the box answers "Não" too. A detail goes below the question.
bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption,
                const QString& detail = QString());
// A confirmation: the question icon, the caption "Confirmação" and a single "OK" button.
void show_confirmation(QWidget* parent, const QString& text);

// The dialogs of work started from a window that has no log and no bars (the profile editor):
// boxes over that window; lines and bar positions have nowhere to be shown and are dropped.
class DialogReporter : public Reporter {
 public:
  explicit DialogReporter(QWidget* window) : window_(window) {}

  void add_line(std::string_view) override {}
  void clear_lines() override {}
  void set_partial_bar(int) override {}
  void set_global_bar(int) override {}
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override;
  void process_pending_events() override;
  bool interactive() const override { return true; }

 private:
  QWidget* window_;
};

}  // namespace lumetra
