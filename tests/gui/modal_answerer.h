// modal_answerer.h: answers the message boxes that come up while it lives, as an operator
// would, and keeps what each one showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

namespace lumetra::testing {

struct SeenBox {
  QMessageBox::Icon icon;
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // their texts, in the box's order
  std::string detail;                // the informative text below the main one
  std::string default_button;        // the text of the button Enter presses; empty for none
};

class ModalAnswerer {
 public:
  // answer: the text of the button to click; empty closes the box with Escape.
  explicit ModalAnswerer(QString answer = QStringLiteral("OK")) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
  }

  std::vector<SeenBox> seen;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    const QPushButton* default_button = box->defaultButton();
    SeenBox shown{box->icon(),
                  box->windowTitle().toStdString(),
                  box->text().toStdString(),
                  {},
                  box->informativeText().toStdString(),
                  default_button ? default_button->text().toStdString() : std::string()};
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      shown.buttons.push_back(button->text().toStdString());
      if (button->text() == answer_) chosen = button;
    }
    seen.push_back(shown);
    if (chosen != nullptr) {
      chosen->click();
    } else {
      QTest::keyClick(box, Qt::Key_Escape);
    }
  }

  QString answer_;
  QTimer timer_;
};

}  // namespace lumetra::testing
