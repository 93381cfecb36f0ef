// dialogs.cpp: QMessageBox with the button texts set, since the system's translations of
// Qt's own may be missing or in another language.
#include "gui/dialogs.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "gui/qt_text.h"

namespace lumetra {
namespace {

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

QString caption_or_title(const QString& caption) {
  return caption.isEmpty() ? kApplicationTitle : caption;
}

}  // namespace

void show_message_box(QWidget* parent, DialogKind kind, const QString& text,
                      const QString& caption) {
  QMessageBox box(icon_of(kind), caption_or_title(caption), text, QMessageBox::Ok, parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

bool ask_yes_no(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Question, caption_or_title(caption), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace lumetra
