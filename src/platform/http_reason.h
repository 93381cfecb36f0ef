// http_reason.h: why a transfer failed, in the operator's words. The transfer library's own
// texts are English and name its internals; the common ones are told in Portuguese.
#pragma once

#include <string>

#include "common/result.h"

namespace lumetra {

// The reason for a failure of HttpTransport: a Portuguese text for the library's common codes,
// the failure's own text for the others (a reply's status line, the transport's own reasons).
std::string transfer_reason(const Failure& failure);

}  // namespace lumetra
