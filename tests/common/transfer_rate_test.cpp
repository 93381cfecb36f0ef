// Tests of the rate and time left shown beside the partial bar.
#include "common/transfer_rate.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using std::chrono::milliseconds;

TEST(TransferRate, ShowsRateAndTimeLeftOnlyForALongTransfer) {
  struct Step {
    milliseconds at;
    std::int64_t done;
    std::int64_t total;
    const char* text;
  };
  const Step steps[] = {
      {milliseconds(0), 0, 100'000'000, ""},
      {milliseconds(2000), 5'000'000, 100'000'000, ""},  // the first seconds: nothing
      {milliseconds(4000), 10'000'000, 100'000'000, "2,5 MB/s, faltam 0:36"},
      {milliseconds(10000), 40'000'000, 100'000'000, "4,0 MB/s, faltam 0:15"},
      {milliseconds(10500), 100'000'000, 100'000'000, ""},  // complete
      {milliseconds(11000), 1'000, 2'000'000, ""},          // a new transfer starts over
      {milliseconds(15000), 801'000, 2'000'000, "200 kB/s, faltam 0:06"},
      {milliseconds(16000), 900'000, 0, ""},  // no known total
  };
  TransferRate rate;
  const TransferRate::Clock::time_point start{};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(rate.update(step.done, step.total, start + step.at), step.text);
  }
}

}  // namespace
}  // namespace lumetra
