// qt_timer.cpp: the repeating QTimer behind Timer.
#include "gui/qt_timer.h"

namespace lumetra {

QtTimer::QtTimer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // The tick may start the timer again with another callback.
    const std::function<void()> tick = on_tick_;
    tick();
  });
}

void QtTimer::start(std::chrono::milliseconds interval, std::function<void()> on_tick) {
  on_tick_ = std::move(on_tick);
  timer_.start(interval);
}

void QtTimer::stop() { timer_.stop(); }

}  // namespace lumetra
