// error_text.h: the causes of system errors in Portuguese, for the lines the operator reads.
// The common causes have a text of their own; any other keeps the system's text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace lumetra {

// The cause that the errno value `code` stands for.
std::string error_cause(int code);
std::string error_cause(const std::error_code& error);

// "<action> <path>: <cause>", the reason of a file operation that failed with errno `code`,
// e.g. file_error_text("não foi possível gravar", file, ENOSPC).
std::string file_error_text(std::string_view action, const std::filesystem::path& path, int code);
Failure file_failure(std::string_view action, const std::filesystem::path& path, int code);

}  // namespace lumetra
