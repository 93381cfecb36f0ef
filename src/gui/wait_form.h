// wait_form.h: TWaitForm, the small window that asks the operator to wait while start-up
// reaches the servers, which its close box or Esc cancels, and the operations that show and
// hide the one wait window.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace lumetra {

// The hourglass, turning through its frames while events are processed.
class TWaitAnimation : public QWidget {
 public:
  explicit TWaitAnimation(QWidget* parent);
  int frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_;
  int frame_ = 0;
};

class TWaitForm : public QWidget {
 public:
  // A top-level tool window over owner (which may be hidden), freed when it closes.
  TWaitForm(QWidget* owner, const QString& message);

  QLabel* label() const { return label_; }
  TWaitAnimation* WaitAnimation() const { return animation_; }

 protected:
  // The close box and Esc give up the wait: the work waited for is asked to stop (a stop
  // request without a signal), which ends the requests it waits on at once.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TWaitAnimation* animation_;
  QLabel* label_;
};

inline constexpr int kWaitWidth = 500;
inline constexpr int kWaitLineHeight = 21;
inline constexpr int kWaitMinimumHeight = 60;

// The lines that text takes in the label's font when wrapped to width: 0 for an empty text.
int wait_line_count(const QString& text, const QFont& font, int width);

// Shows the wait window with message, replacing the one shown; it stays until HideWaitWindow.
void ShowWaitWindow(QWidget* owner, const QString& message);
void HideWaitWindow();
// The wait window shown now, or null.
TWaitForm* current_wait_window();

}  // namespace lumetra
