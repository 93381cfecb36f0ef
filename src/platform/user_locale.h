// user_locale.h: numbers and dates written the way the user's locale writes them (LC_NUMERIC,
// LC_TIME from the environment), as settings shared with the Quelmar programs are stored.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// The value with the locale's decimal separator, at most four decimals, no group separators
// and no trailing zeros ("12,5" in a Brazilian locale, "3" for 3.0).
std::string format_currency(double value);
// Digits with an optional sign and the locale's decimal separator; no value for other text.
std::optional<double> parse_currency(std::string_view text);

// The locale's short date with a four-digit year ("31/12/2026" in a Brazilian locale,
// "12/31/2026" in "C").
std::string format_short_date(std::chrono::year_month_day date);
// No value when the text is not a valid date in that format.
std::optional<std::chrono::year_month_day> parse_short_date(std::string_view text);

}  // namespace lumetra
