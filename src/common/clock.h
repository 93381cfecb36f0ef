// clock.h: the computer's calendar date, and the form in which code that compares it with
// another machine's date receives it, so that a test can set the computer's date.
#pragma once

#include <chrono>
#include <functional>

namespace lumetra {

using LocalDateSource = std::function<std::chrono::year_month_day()>;

// Today in the computer's time zone.
std::chrono::year_month_day local_today();

}  // namespace lumetra
