// Tests of the one percent-encoding pass of request URLs.
#include "updateserver/url_encoding.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

struct EncodingCase {
  const char* url;
  const char* sent;
};
constexpr EncodingCase kEncodingCases[] = {
    {"https://h/api/V1/update/ativo", "https://h/api/V1/update/ativo"},
    // In the path every listed character and "+" are encoded, in upper-case hex.
    {"https://h/a b*<>#%\"{}|\\^[]`+/c",
     "https://h/a%20b%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60%2B/c"},
    // In the query "+" stays; "&", "=", "/", "?" and ":" pass, so they split the query.
    {"https://h/download?filename=a+b&c=d/e?f:g&", "https://h/download?filename=a+b&c=d/e?f:g&"},
    {"https://h/x?v=50%#1", "https://h/x?v=50%25%231"},
    // Non-ASCII characters as the bytes of their UTF-8 form; control characters too.
    {"https://h/versão?nome=ação", "https://h/vers%C3%A3o?nome=a%C3%A7%C3%A3o"},
    {"https://h/x?a=\t\x7f~", "https://h/x?a=%09\x7f~"},
    {"https://h/x?versaoatual= 1.2.7.0 ", "https://h/x?versaoatual=%201.2.7.0%20"},
};

TEST(PercentEncodeUrl, EncodesPathAndQueryByTheirRules) {
  for (const EncodingCase& c : kEncodingCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(percent_encode_url(c.url), c.sent);
  }
}

}  // namespace
}  // namespace lumetra
