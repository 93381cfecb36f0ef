// Tests of amounts and dates in the installation's format, under whatever locale the session has.
#include "config/installation_format.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace lumetra {
namespace {

using namespace std::chrono;

// A headless run from a scheduler has C.UTF-8 or plain C; an operator's session has pt_BR.
constexpr const char* kSessionLocales[] = {"C.UTF-8", "C", "pt_BR.UTF-8"};

TEST(InstallationFormat, AmountsHaveADecimalCommaWhateverTheLocale) {
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed()) << "run scripts/install-deps.sh";
  for (const char* locale : kSessionLocales) {
    SCOPED_TRACE(locale);
    testing::ScopedEnv all("LC_ALL", locale);
    EXPECT_EQ(format_currency(12.5), "12,5");
    EXPECT_EQ(format_currency(1234.5), "1234,5");  // no group separator
    EXPECT_EQ(format_currency(3.0), "3");
    EXPECT_EQ(format_currency(-0.12345), "-0,1235");
    EXPECT_EQ(parse_currency("12,5"), 12.5);
    EXPECT_EQ(parse_currency("-0,25"), -0.25);
    EXPECT_EQ(parse_currency("7"), 7.0);
    for (const char* bad : {"12.5", "1.234,5", "doze", "", ",", "-", "1,2,3", " 1", "1e3"}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(parse_currency(bad), std::nullopt);
    }
  }
}

TEST(InstallationFormat, DatesAreDayMonthYearWhateverTheLocale) {
  ASSERT_TRUE(testing::ScopedBrazilianLocale::installed()) << "run scripts/install-deps.sh";
  for (const char* locale : kSessionLocales) {
    SCOPED_TRACE(locale);
    testing::ScopedEnv all("LC_ALL", locale);
    EXPECT_EQ(format_short_date(2026y / December / 31), "31/12/2026");
    EXPECT_EQ(format_short_date(1950y / March / 5), "05/03/1950");  // never two-digit years
    EXPECT_EQ(parse_short_date("31/12/2026"), 2026y / December / 31);
    EXPECT_EQ(parse_short_date("1/2/2026"), 2026y / February / 1);
    for (const char* bad :
         {"31/02/2026", "12/31/2026", "2026-12-31", "", "01/02/26", "01/02/2026 x", "1//2026"}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(parse_short_date(bad), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace lumetra
