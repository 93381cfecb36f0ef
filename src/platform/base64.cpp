// base64.cpp: decode_base64 over OpenSSL's EVP decoder.
#include "platform/base64.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace lumetra {

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() > INT_MAX / 2) return Failure{0, "Base64 text too long"};
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(
      EVP_ENCODE_CTX_new(), &EVP_ENCODE_CTX_free);
  if (!context) return Failure{0, "Out of memory"};
  EVP_DecodeInit(context.get());
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  int written = 0;
  int last = 0;
  if (EVP_DecodeUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), out + written, &last) < 0)
    return Failure{0, "Invalid base64 text"};
  bytes.resize(static_cast<std::size_t>(written + last));
  return bytes;
}

}  // namespace lumetra
