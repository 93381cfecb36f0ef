// manual_timer.h: a Timer that ticks only when a test says so, standing in for the front end's
// event loop.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "common/timer.h"

namespace lumetra::testing {

class ManualTimer : public Timer {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> on_tick) override {
    interval_ = interval;
    on_tick_ = std::move(on_tick);
    running_ = true;
  }
  void stop() override { running_ = false; }

  // One tick, as if the interval had passed; nothing while stopped.
  void fire() {
    if (!running_) return;
    const std::function<void()> tick = on_tick_;  // the tick may start the timer anew
    tick();
  }
  bool running() const { return running_; }
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  bool running_ = false;
  std::chrono::milliseconds interval_{0};
  std::function<void()> on_tick_;
};

}  // namespace lumetra::testing
