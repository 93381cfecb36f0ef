// error_text.h: the causes of system errors in Portuguese, for the lines the operator reads.
// The common causes have a text of their own; any other keeps the system's text.
#pragma once

#include <string>
#include <system_error>

namespace lumetra {

// The cause that the errno value `code` stands for.
std::string error_cause(int code);
std::string error_cause(const std::error_code& error);

}  // namespace lumetra
