// dialogs.cpp: QMessageBox with the button texts set, since the system's translations of
// Qt's own may be missing or in another language.
#include "gui/dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

#include "gui/qt_text.h"

namespace lumetra {
namespace {

// Maps the engine's kind to the box's icon; kPlain, and any value outside the four cases, leaves
// the switch and gets no icon.
QMessageBox::Icon icon_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::kInformation:
      return QMessageBox::Information;
    case DialogKind::kWarning:
      return QMessageBox::Warning;
    case DialogKind::kError:
      return QMessageBox::Critical;
    case DialogKind::kPlain:
      break;
  }
  return QMessageBox::NoIcon;
}

// An empty caption gives kApplicationTitle; any other caption is shown as given.
QString caption_or_title(const QString& caption) {
  return caption.isEmpty() ? kApplicationTitle : caption;
}

void show_ok_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                 const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // button(QMessageBox::Ok) returns the button the constructor created, so its text can be
  // replaced before exec() shows the box.
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

}  // namespace

void show_message_box(QWidget* parent, DialogKind kind, const QString& text,
                      const QString& caption) {
  show_ok_box(parent, icon_of(kind), caption_or_title(caption), text);
}

bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption,
                const QString& detail) {
  QMessageBox box(QMessageBox::Question, caption_or_title(caption), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // An empty detail, as the default QString gives, leaves no informative text below the question.
  box.setInformativeText(detail);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
  // Default and escape are both No, so Enter, Esc and the close box all make exec() return
  // something other than Yes; only a click on Sim answers true.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void show_confirmation(QWidget* parent, const QString& text) {
  // The caption is fixed here, so there is no fallback to the application's title, and the box
  // returns nothing to the caller.
  show_ok_box(parent, QMessageBox::Question, QStringLiteral("Confirmação"), text);
}

void DialogReporter::show_message(DialogKind kind, std::string_view text,
                                  std::string_view caption) {
  // Boxes open over window_, the window this reporter was built for, with the engine's views
  // turned into QStrings by qt_text.
  show_message_box(window_, kind, qt_text(text), qt_text(caption));
}

bool DialogReporter::confirm(std::string_view text, std::string_view caption) {
  return ask_yes_no(window_, qt_text(text), qt_text(caption));
}

bool DialogReporter::confirm_detailed(std::string_view text, std::string_view detail,
                                      std::string_view caption) {
  return ask_yes_no(window_, qt_text(text), qt_text(caption), qt_text(detail));
}

// Handles the calling thread's pending events, so the window paints and answers input while the
// engine works.
void DialogReporter::process_pending_events() { QCoreApplication::processEvents(); }

}  // namespace lumetra
