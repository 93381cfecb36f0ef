// wait_form.cpp: the wait window's size and place follow its message: 21 pixels a line, at
// least 60, centred across the main window and 100 pixels above the screen's bottom.
#include "gui/wait_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "common/stop_request.h"
#include "gui/artwork.h"
#include "gui/qt_text.h"

namespace lumetra {
namespace {

// The animation's box: the picture with 3 pixels of margin on each side.
constexpr int kAnimationMargin = 3;
constexpr int kAnimationBoxWidth = kWaitFrameWidth + 2 * kAnimationMargin;

QPointer<TWaitForm> shown;

}  // namespace

TWaitAnimation::TWaitAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setFixedWidth(kAnimationBoxWidth);
  setAttribute(Qt::WA_TranslucentBackground);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kWaitFrameCount;
    update();
  });
  timer_->start(kWaitFrameMilliseconds);
}

void TWaitAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap picture = wait_frame(frame_);
  painter.drawPixmap((width() - picture.width()) / 2, (height() - picture.height()) / 2, picture);
}

TWaitForm::TWaitForm(QWidget* owner, const QString& message)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      animation_(new TWaitAnimation(this)),
      label_(new QLabel(message, this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(kApplicationTitle);
  QFont font = label_->font();
  font.setPixelSize(16);
  font.setBold(true);
  label_->setFont(font);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  label_->setTextFormat(Qt::PlainText);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(animation_);
  layout->addWidget(label_, 1);

  const int lines = wait_line_count(message, font, kWaitWidth - kAnimationBoxWidth);
  const int height = std::max(kWaitMinimumHeight, kWaitLineHeight * lines);
  setFixedSize(kWaitWidth, height);
  // Placed by its client area: a window manager's frame is not known before it is shown.
  const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect across = owner != nullptr ? owner->geometry() : screen->geometry();
  setGeometry(across.x() + (across.width() - kWaitWidth) / 2,
              screen->geometry().height() - height - 100, kWaitWidth, height);
}

void TWaitForm::closeEvent(QCloseEvent* event) {
  // Start-up may wait minutes on a server that accepted the connection and says nothing; it
  // goes on without what those requests would have brought.
  request_stop(0);
  QWidget::closeEvent(event);
}

void TWaitForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

int wait_line_count(const QString& text, const QFont& font, int width) {
  if (text.isEmpty()) return 0;
  int lines = 0;
  // Each paragraph starts a line of its own, as the line breaks in the message ask.
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
  }
  return lines;
}

void ShowWaitWindow(QWidget* owner, const QString& message) {
  HideWaitWindow();
  shown = new TWaitForm(owner, message);
  shown->show();
  shown->repaint();
  QCoreApplication::processEvents();
}

void HideWaitWindow() {
  if (shown.isNull()) return;
  shown->hide();
  delete shown.data();
}

TWaitForm* current_wait_window() { return shown.data(); }

}  // namespace lumetra
