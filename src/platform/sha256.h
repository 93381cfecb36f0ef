// sha256.h: the SHA-256 digest of a block of bytes, over OpenSSL, to check a download
// against the digest its publisher announced.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace lumetra
