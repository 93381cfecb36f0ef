// url_encoding.h: the one percent-encoding pass every request URL of the update-server
// client gets, applied to the whole URL after its query values were inserted as they are.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// Encodes, as "%" and two upper-case hex digits per UTF-8 byte: every byte up to 32 and
// every non-ASCII byte, and * < > # % " { } | \ ^ [ ] ` and +. After the first "?" (the
// query) "+" stays as it is. Everything else, "&", "=", "/", "?" and ":" included, passes.
std::string percent_encode_url(std::string_view url);

}  // namespace lumetra
