// base64.h: Base64 decoding over OpenSSL, for scripts the update server sends encoded.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra {

// The bytes that `text` encodes; line breaks and other white space are skipped. A failure
// when the text is not Base64.
Result<std::string> decode_base64(std::string_view text);

}  // namespace lumetra
