// task_thread.h: TaskThread, one thread kept for the life of its owner that runs one task at a
// time beside the owner's own work: the owner hands it a task and goes on with something
// else, and hands it the next once it is idle.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lumetra {

class TaskThread {
 public:
  TaskThread() = default;
  // Waits for the task in progress, then ends the thread.
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Runs `task` on the thread (made at the first call), once the task before it is done. The
  // task must not throw. False when no thread can be had: the task was not run, and the caller
  // does the work itself.
  bool start(std::function<void()> task);
  // True when the task started last is done (or none was): what it wrote is then the caller's
  // to read, and what it was handed the caller's to change.
  bool idle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;  // handed over and not yet taken up by the thread
  bool busy_ = false;           // a task is handed over or running
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumetra
