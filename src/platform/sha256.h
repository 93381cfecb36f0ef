// sha256.h: the SHA-256 digest of a block of bytes, over OpenSSL, to check a download
// against the digest its publisher announced, and of bytes given in pieces, for files too
// large to hold at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace lumetra {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The digest of bytes handed over piece by piece, in order.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of everything given so far, as sha256_hex gives it; ends this digest.
  std::string hex_digest();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

}  // namespace lumetra
