// zip_ahead.cpp: InflateAhead, one worker thread fed one entry at a time.
#include "files/zip_ahead.h"

#include <new>
#include <system_error>

namespace lumetra {

InflateAhead::~InflateAhead() {
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    state_ = State::kStopping;
  }
  changed_.notify_all();
  worker_.join();
}

bool InflateAhead::start(std::size_t index, std::span<const unsigned char> data,
                         std::uint32_t full_size, std::uint32_t crc) {
  if (full_size > kMaxSize) return false;
  std::unique_ptr<unsigned char[]>& buffer = buffers_[next_buffer_];
  if (buffer == nullptr) buffer.reset(new (std::nothrow) unsigned char[kMaxSize]);
  if (buffer == nullptr) return false;
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread(&InflateAhead::work, this);
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the reader's own does the work
    }
  }
  {
    const std::lock_guard lock(mutex_);
    if (state_ != State::kIdle) return false;
    job_ = Job{index, data, {buffer.get(), full_size}, crc};
    state_ = State::kWorking;
  }
  // The buffer being filled now is not the one whose content the caller is writing.
  next_buffer_ = 1 - next_buffer_;
  changed_.notify_all();
  return true;
}

std::optional<InflateAhead::Outcome> InflateAhead::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (state_ == State::kIdle) return std::nullopt;
  changed_.wait(lock, [this] { return state_ == State::kDone; });
  state_ = State::kIdle;
  if (job_.index != index) return std::nullopt;
  return Outcome{checked_, job_.out};
}

void InflateAhead::work() {
  Inflater inflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return state_ == State::kWorking || state_ == State::kStopping; });
    if (state_ == State::kStopping) return;
    const Job job = job_;
    lock.unlock();
    const bool checked = inflater.inflate(job.data, job.out) && update_crc32(0, job.out) == job.crc;
    lock.lock();
    checked_ = checked;
    if (state_ == State::kStopping) return;
    state_ = State::kDone;
    changed_.notify_all();
  }
}

}  // namespace lumetra
