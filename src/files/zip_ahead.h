// zip_ahead.h: InflateAhead, a second thread that inflates the entry after the one whose
// content is being written, so that inflating and writing use both processors. It only
// computes: every result, message and file operation stays with the reader's own thread, in
// the order of the calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "files/zip_decode.h"

namespace lumetra {

class InflateAhead {
 public:
  // Entries up to this size are inflated ahead, into one of two buffers of this size: the
  // memory this costs is the same whatever the package.
  static constexpr std::size_t kMaxSize = 512 * 1024;

  InflateAhead() = default;
  ~InflateAhead();
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  // Starts inflating the entry `index` (`data` into `full_size` bytes, at most kMaxSize)
  // whose CRC-32 must be `crc`. False when nothing was started (no thread or no memory to be
  // had, or an entry still in progress); the entry is then simply inflated when asked for.
  bool start(std::size_t index, std::span<const unsigned char> data, std::uint32_t full_size,
             std::uint32_t crc);

  struct Outcome {
    bool checked = false;                    // the content inflated to its size and CRC-32
    std::span<const unsigned char> content;  // valid until the next start()
  };
  // Waits for the entry in progress, and gives its outcome when that entry is `index`.
  // Nothing when no entry was in progress or it was another.
  std::optional<Outcome> take(std::size_t index);

 private:
  struct Job {
    std::size_t index = 0;
    std::span<const unsigned char> data;
    std::span<unsigned char> out;
    std::uint32_t crc = 0;
  };
  enum class State { kIdle, kWorking, kDone, kStopping };

  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  Job job_;
  bool checked_ = false;
  std::unique_ptr<unsigned char[]> buffers_[2];
  int next_buffer_ = 0;
  std::thread worker_;  // last: it starts after and stops before everything above
};

}  // namespace lumetra
