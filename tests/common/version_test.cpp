// Tests of IsVersionNewer: true numeric order of (major, minor, release, build).
#include "common/version.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace lumetra {
namespace {

struct NewerCase {
  const char* A;
  const char* B;
  bool newer;
};
constexpr NewerCase kNewerCases[] = {
    {"1.2.0.58", "1.2.0.59", true},
    {"1.2.0.59", "1.2.0.58", false},
    {"1.2.0.58", "1.2.0.58", false},
    {"1.2.0.9", "1.2.0.10", true},    // the build is a number, not text
    {"1.2.0.58", "1.3.0.10", true},   // a higher minor beats a lower build
    {"1.3.0.10", "1.2.0.58", false},  // and a higher build never downgrades
    {"1.9.9.9", "2.0.0.0", true},
    {"2.0.0.0", "1.9.9.9", false},
    {"1.9.0.5", "1.10.0.5", true},  // fields of any width
    {"1.10.0.5", "1.9.0.5", false},
    {"1.2.7.99", "1.2.7.100", true},
    {"1.2.7.100", "1.2.7.99", false},
    {"1.2.7.0", "1.2.7.00", false},  // leading zeros do not change the number
    {"1.2.7.18446744073709551615", "1.2.7.18446744073709551616", true},  // past 64 bits
};

TEST(IsVersionNewer, ComparesFieldsAsNumbersInOrderOfSignificance) {
  for (const NewerCase& c : kNewerCases) {
    SCOPED_TRACE(std::string(c.A) + " -> " + c.B);
    EXPECT_EQ(IsVersionNewer(c.A, c.B), c.newer);
  }
}

TEST(IsVersionNewer, RejectsTextsThatAreNotFourWholeNumbers) {
  struct BadCase {
    const char* version;
    const char* message;
  };
  const BadCase cases[] = {
      {"", "'' is not a valid integer value"},
      {"1.2.0", "'' is not a valid integer value"},
      {"1.2.0.5a", "'5a' is not a valid integer value"},
      {"1.2.0.5.6", "'5.6' is not a valid integer value"},
      {"1.-2.0.5", "'-2' is not a valid integer value"},
      {"1. 2.0.5", "' 2' is not a valid integer value"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.version);
    try {
      IsVersionNewer("1.0.0.0", c.version);
      ADD_FAILURE() << "no error raised";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(IsVersionNewer(c.version, "1.0.0.0"), Error);
  }
}

}  // namespace
}  // namespace lumetra
