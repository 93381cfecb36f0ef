// transfer_rate.h: the rate of a transfer and the time it still needs, as the operator reads
// them beside the partial bar ("2,4 MB/s, faltam 0:42"). Short transfers show nothing: their
// rate would only flicker past.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumetra {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // `done` of `total` bytes at `now`. A count below the last one starts a new transfer. The
  // text is empty for the first seconds of a transfer, once it is complete, and when the
  // total is not known.
  std::string update(std::int64_t done, std::int64_t total, Clock::time_point now);

 private:
  Clock::time_point started_;
  std::int64_t started_at_ = 0;  // bytes done when the measure began
  std::int64_t last_ = -1;
};

}  // namespace lumetra
