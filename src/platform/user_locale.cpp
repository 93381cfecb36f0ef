// user_locale.cpp: locale facets of the environment's locale, the classic one when the
// environment names a locale this system does not have.
#include "platform/user_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <type_traits>

namespace lumetra {
namespace {

// Building std::locale("") throws std::runtime_error when the environment names a locale this
// system lacks, and the classic locale is used instead. A new locale is built on each call rather
// than kept.
std::locale user_locale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

// Only the decimal point of the numeric facet is used. Group separators are never written by
// format_currency or accepted by parse_currency.
char decimal_separator() {
  return std::use_facet<std::numpunct<char>>(user_locale()).decimal_point();
}

// The locale's short date format with the year always in four digits: the two-digit year of
// the "C" locale ("%m/%d/%y") would read a stored 1950 back as 2050.
std::string short_date_format() {
  // freelocale runs when this owner goes out of scope. When newlocale returns null, the "C" format
  // is used with its year already widened to four digits.
  const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&::freelocale)> environment(
      ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)), &::freelocale);
  if (!environment) return "%m/%d/%Y";
  std::string format = ::nl_langinfo_l(D_FMT, environment.get());
  // Every "%y" becomes "%Y". Searching again from the same position is enough, since the changed
  // character no longer matches. For example, "%d/%m/%y" becomes "%d/%m/%Y".
  for (std::size_t at = format.find("%y"); at != std::string::npos; at = format.find("%y", at))
    format[at + 1] = 'Y';
  return format;
}

}  // namespace

std::string format_currency(double value) {
  // Rounding to whole ten-thousandths keeps four decimals without printing floating-point digits.
  // For 12.5, scaled is 125000, the whole part is 12 and the remainder is 5000. The remainder is
  // written "5000" and trimmed to "5", giving "12,5" with a comma separator. A value as small as
  // -0.00001 scales to 0 and is written "0", without a sign.
  const long long scaled = std::llround(value * 10000.0);
  // The sign is removed in unsigned arithmetic, where negation is defined for every long long
  // value.
  const unsigned long long magnitude = scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled)
                                                  : static_cast<unsigned long long>(scaled);
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / 10000);
  std::string decimals = std::to_string(magnitude % 10000);
  // The remainder is left-padded to four digits, so 0.0005 (remainder 5) keeps its place as "0005"
  // before trimming, not "5".
  decimals.insert(0, 4 - decimals.size(), '0');
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) text += decimal_separator() + decimals;
  return text;
}

std::optional<double> parse_currency(std::string_view text) {
  const char separator = decimal_separator();
  std::string normalized;
  bool digits = false;
  bool separator_seen = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A sign is kept only as the first character. A sign elsewhere, a second separator, a space or
    // a group separator rejects the whole text.
    if ((c == '-' || c == '+') && i == 0) {
      normalized += c;
    } else if (c >= '0' && c <= '9') {
      normalized += c;
      digits = true;
    } else if (c == separator && !separator_seen) {
      // The locale's separator becomes '.' and the text is read in the classic locale. So "12,5"
      // under a comma locale reads as 12.5, whatever the global locale is.
      normalized += '.';
      separator_seen = true;
    } else {
      return std::nullopt;
    }
  }
  // Text with no digit, such as "", "-" or ",", has no value.
  if (!digits) return std::nullopt;
  std::istringstream in(normalized);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) return std::nullopt;
  return value;
}

std::string format_short_date(std::chrono::year_month_day date) {
  std::tm fields{};
  // std::tm counts years from 1900 and months from zero. For 2026-12-31, tm_year is 126, tm_mon is
  // 11 and tm_mday is 31.
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  std::ostringstream out;
  // put_time uses the stream's time facet, so names of months or days in the format come out in
  // the environment locale.
  out.imbue(user_locale());
  out << std::put_time(&fields, short_date_format().c_str());
  return out.str();
}

std::optional<std::chrono::year_month_day> parse_short_date(std::string_view text) {
  std::tm fields{};
  std::istringstream in{std::string(text)};
  in.imbue(user_locale());
  const std::string format = short_date_format();
  in >> std::get_time(&fields, format.c_str());
  if (in.fail()) return std::nullopt;
  in >> std::ws;
  // Trailing white space is accepted, but any other text after the date rejects it, such as
  // "31/12/2026x".
  if (!in.eof()) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year(fields.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(fields.tm_mday))};
  // The field ranges alone let through a day the month lacks, such as 31 in February. ok() rejects
  // it.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumetra
