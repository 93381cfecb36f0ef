// transfer_rate.cpp: the average rate since the transfer began, which a slow link's bursts do
// not make jump, and the time left at that rate.
#include "common/transfer_rate.h"

#include <cstdio>

namespace lumetra {
namespace {

constexpr std::chrono::seconds kQuietStart{3};

}  // namespace

std::string TransferRate::update(std::int64_t done, std::int64_t total, Clock::time_point now) {
  if (last_ < 0 || done < last_) {
    started_ = now;
    started_at_ = done;
  }
  last_ = done;
  const std::chrono::duration<double> elapsed = now - started_;
  if (total <= 0 || done >= total || elapsed < kQuietStart || done <= started_at_) return {};
  const double rate = static_cast<double>(done - started_at_) / elapsed.count();
  const auto left = static_cast<long>(static_cast<double>(total - done) / rate + 0.5);
  char text[64];
  if (rate >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB/s, faltam %ld:%02ld", rate / 1e6, left / 60,
                  left % 60);
  else
    std::snprintf(text, sizeof text, "%.0f kB/s, faltam %ld:%02ld", rate / 1e3, left / 60,
                  left % 60);
  std::string result(text);
  // Brazilian notation: decimal comma.
  for (char& c : result)
    if (c == '.') c = ',';
  return result;
}

}  // namespace lumetra
