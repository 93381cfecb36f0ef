// task_thread.cpp: TaskThread over std::thread, a mutex and one condition variable.
#include "files/task_thread.h"

#include <system_error>
#include <utility>

namespace lumetra {

// Setting stopping_ under the mutex keeps run() from missing the wake-up between checking its
// condition and waiting.
TaskThread::~TaskThread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool TaskThread::start(std::function<void()> task) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&TaskThread::run, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::unique_lock lock(mutex_);
    // Blocks the caller until run() clears busy_ after the earlier task, so a task that was handed
    // over is never overwritten.
    changed_.wait(lock, [this] { return !busy_; });
    task_ = std::move(task);
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

bool TaskThread::idle() {
  const std::lock_guard lock(mutex_);
  return !busy_;
}

void TaskThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A task handed over is run before the thread ends.
    changed_.wait(lock, [this] { return task_ || stopping_; });
    if (!task_) return;
    const std::function<void()> task = std::exchange(task_, nullptr);
    // Unlocked while the task runs, so idle() and start() can take the mutex meanwhile.
    lock.unlock();
    task();
    lock.lock();
    // Cleared only after task() returns, so idle() reports true only once the task's work is
    // finished.
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace lumetra
