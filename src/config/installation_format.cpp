// installation_format.cpp: the installation's amounts and dates, written out by hand so that
// no locale of the session can change them.
#include "config/installation_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lumetra {
namespace {

// The separator used both when writing and when parsing, never taken from the locale.
constexpr char kDecimalComma = ',';

// Empty text counts as no digits, so both field and parse_currency reject an empty part where
// digits are required.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number of min_digits to max_digits digits, or nothing.
std::optional<unsigned> field(std::string_view text, std::size_t min_digits,
                              std::size_t max_digits) {
  // The length bounds are checked before conversion, so at most four digits reach from_chars and
  // its result needs no check.
  unsigned value = 0;
  if (!is_digits(text) || text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string format_currency(double value) {
  // Works in ten-thousandths. Example: 3.05 gives 30500. The whole part is "3", and the remainder
  // 500 becomes "500", then "0500" after padding, then "05" after stripping zeros, giving "3,05".
  // A value that rounds to 0 prints "0" with no sign.
  const long long scaled = std::llround(value * 10000.0);
  // Negating in unsigned arithmetic keeps the magnitude correct even for the most negative long
  // long.
  const unsigned long long magnitude = scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled)
                                                  : static_cast<unsigned long long>(scaled);
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::string decimals = std::to_string(magnitude % 10000);
  decimals.insert(0, 4 - decimals.size(), '0');
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) text += kDecimalComma + decimals;
  return text;
}

// Rebuilds the text as "[-]whole.decimals0" so that from_chars parses it independently of the
// locale. The trailing "0" keeps "12," (giving "12.0") and ",5" (giving ".50") valid. A "+" is
// accepted and dropped.
std::optional<double> parse_currency(std::string_view text) {
  std::string normalized;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    if (text.front() == '-') normalized += '-';
    text.remove_prefix(1);
  }
  const std::size_t comma = text.find(kDecimalComma);
  const std::string_view whole = text.substr(0, comma);
  const std::string_view decimals =
      comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  const auto digits_or_nothing = [](std::string_view part) {
    return part.empty() || is_digits(part);
  };
  // A bare sign or bare comma is rejected. A second comma lands in decimals and fails the digit
  // check.
  if ((whole.empty() && decimals.empty()) || !digits_or_nothing(whole) ||
      !digits_or_nothing(decimals))
    return std::nullopt;
  normalized.append(whole).append(".").append(decimals).append("0");
  double value = 0;
  const auto [end, error] =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  // The text must be consumed entirely.
  if (error != std::errc() || end != normalized.data() + normalized.size()) return std::nullopt;
  return value;
}

// Example: 2026-12-31 gives "31/12/2026". The year is zero-padded to four digits.
std::string format_short_date(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

// A third "/" stays in the year part and fails its digit check.
std::optional<std::chrono::year_month_day> parse_short_date(std::string_view text) {
  const std::size_t first = text.find('/');
  const std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> day = field(text.substr(0, first), 1, 2);
  const std::optional<unsigned> month = field(text.substr(first + 1, second - first - 1), 1, 2);
  const std::optional<unsigned> year = field(text.substr(second + 1), 4, 4);
  if (!day || !month || !year) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Rejects dates such as 31/02/2026, whose fields are each in range but which do not exist.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumetra
