// timer.h: Timer, a repeating timer that a front end runs on the program's one thread (a
// QTimer in the window, a manual one in tests), so that work it starts, such as the connection
// module's supervision, never runs beside other work.
#pragma once

#include <chrono>
#include <functional>

namespace lumetra {

class Timer {
 public:
  virtual ~Timer() = default;

  // Calls on_tick every interval, from the front end's event processing, until stop. Starting
  // a running timer replaces its interval and callback and counts the interval afresh.
  virtual void start(std::chrono::milliseconds interval, std::function<void()> on_tick) = 0;
  // No tick arrives after this until the next start; also callable from inside on_tick.
  virtual void stop() = 0;
};

}  // namespace lumetra
