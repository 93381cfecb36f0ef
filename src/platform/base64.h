// base64.h: strict Base64 decoding, for scripts the update server sends encoded.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra {

// The bytes that `text` encodes. Line breaks (CR, LF), as MIME encoders put every 76
// characters, are skipped; any other character outside the alphabet, a length that is not a
// whole number of four-character groups, or "=" anywhere but at the end of the last group is
// a failure "Invalid base64 text", so a damaged text never decodes to part of its bytes.
Result<std::string> decode_base64(std::string_view text);

}  // namespace lumetra
