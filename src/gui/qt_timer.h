// qt_timer.h: QtTimer, the Timer of the windows: a QTimer, so that its ticks arrive from the
// event loop, between the operator's clicks, never beside other work.
#pragma once

#include <QTimer>
#include <functional>

#include "common/timer.h"

namespace lumetra {

class QtTimer : public Timer {
 public:
  QtTimer();

  void start(std::chrono::milliseconds interval, std::function<void()> on_tick) override;
  void stop() override;

 private:
  QTimer timer_;
  std::function<void()> on_tick_;
};

}  // namespace lumetra
