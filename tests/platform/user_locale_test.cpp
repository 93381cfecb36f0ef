// Tests of numbers and dates in the user's locale, in "C" and in Brazilian Portuguese.
#include "platform/user_locale.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace lumetra {
namespace {

using namespace std::chrono;

// In "C" the decimal point is a dot, trailing zeros go (3.0 gives 3) and -0.12345 rounds to four
// places, -0.1235; a comma is rejected.
TEST(UserLocale, CurrencyInTheCLocale) {
  testing::ScopedEnv all("LC_ALL", "C");
  EXPECT_EQ(format_currency(12.5), "12.5");
  EXPECT_EQ(format_currency(3.0), "3");
  EXPECT_EQ(format_currency(-0.12345), "-0.1235");
  EXPECT_EQ(parse_currency("12.5"), 12.5);
  EXPECT_EQ(parse_currency("12,5"), std::nullopt);
}

// Brazilian Portuguese uses a comma and formatting adds no thousands separator, so 1.234,5 is
// rejected; dates are day/month/year, and an impossible day or trailing text fails.
TEST(UserLocale, CurrencyAndDatesInABrazilianLocale) {
  testing::ScopedBrazilianLocale brazil;
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed()) << "run scripts/install-deps.sh";
  EXPECT_EQ(format_currency(1234.5), "1234,5");
  EXPECT_EQ(parse_currency("1234,5"), 1234.5);
  EXPECT_EQ(parse_currency("-0,25"), -0.25);
  for (const char* bad : {"1.234,5", "doze", "", ",", "1,2,3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_currency(bad), std::nullopt);
  }
  EXPECT_EQ(format_short_date(2026y / December / 31), "31/12/2026");
  EXPECT_EQ(parse_short_date("01/02/2026"), 2026y / February / 1);
  for (const char* bad : {"31/02/2026", "2026-01-01", "", "01/02/2026 x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_short_date(bad), std::nullopt);
  }
}

// In "C" short dates are month/day/year with all four year digits, and each formats and parses
// back to itself.
TEST(UserLocale, DatesRoundTripInTheCLocale) {
  testing::ScopedEnv all("LC_ALL", "C");
  EXPECT_EQ(format_short_date(1950y / March / 5), "03/05/1950");  // never two-digit years
  for (const year_month_day date : {2026y / January / 1, 1950y / March / 5, 2099y / July / 31}) {
    SCOPED_TRACE(format_short_date(date));
    EXPECT_EQ(parse_short_date(format_short_date(date)), date);
  }
}

}  // namespace
}  // namespace lumetra
