// Tests of Base64 decoding.
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(DecodeBase64, DecodesPaddedTextAcrossLineBreaks) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YcOnYQ==",
       "a\xC3\xA7"
       "a"},
      {"AP8A\n/wA=", std::string("\x00\xFF\x00\xFF\x00", 5)},  // binary bytes, a line break
      {"YWJj\r\nZA==\r\n", "abcd"},                            // MIME line breaks
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::string> decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.failure().message;
    EXPECT_EQ(decoded.value(), c.bytes);
  }
}

TEST(DecodeBase64, RefusesTextThatIsNotBase64) {
  const char* texts[] = {
      "Y*==",      "%%%%",
      "YWJj-ZGVm",  // "-" is no end of the text: the rest would be dropped
      "YWJj ZGVm", "YWJj\tZGVm", "YWJj_ZGVm", "YWJj\xC3\xA7",              // other characters
      "YQ",        "YQ=",        "YWJjZ",                                  // not whole groups
      "Y===",      "====",       "YQ=A",      "YQ==YQ",       "YQ==YQ==",  // "=" out of place
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Result<std::string> decoded = decode_base64(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.failure().message, "Invalid base64 text");
  }
}

}  // namespace
}  // namespace lumetra
