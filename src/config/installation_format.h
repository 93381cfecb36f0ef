// installation_format.h: amounts and dates as the settings shared with the Quelmar programs
// hold them: in the installation's own (Brazilian) format, decimal comma and dd/mm/yyyy,
// whatever locale this session runs in. A run from a scheduler has C.UTF-8 or none, and would
// otherwise read "12,5" as no number and "31/12/2026" as no date.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// The value with a decimal comma, at most four decimals, no group separators and no trailing
// zeros ("12,5", "3").
std::string format_currency(double value);
// An optional sign, digits and at most one decimal comma; no value for any other text.
std::optional<double> parse_currency(std::string_view text);

// "31/12/2026": day and month in two digits, the year in four.
std::string format_short_date(std::chrono::year_month_day date);
// Day and month in one or two digits, the year in four; no value for any other text or a day
// that does not exist.
std::optional<std::chrono::year_month_day> parse_short_date(std::string_view text);

}  // namespace lumetra
