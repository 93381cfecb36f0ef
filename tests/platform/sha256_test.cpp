// Tests of the SHA-256 digest against the standard's test vectors.
#include "platform/sha256.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// The three-argument std::string keeps all three bytes, NUL included, where a plain C string would
// stop at the NUL.
TEST(Sha256Hex, MatchesTheStandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

// Cutting at 0 and at the full size feeds an empty piece first or last, which must leave the
// digest unchanged.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole = "The quick brown fox jumps over the lazy dog";
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, whole.size()}) {
    SCOPED_TRACE(cut);
    Sha256 digest;
    digest.update(std::string_view(whole).substr(0, cut));
    digest.update(std::string_view(whole).substr(cut));
    EXPECT_EQ(digest.hex_digest(), sha256_hex(whole));
  }
}

}  // namespace
}  // namespace lumetra
