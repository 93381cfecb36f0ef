// error.h: lumetra::Error, raised where the domain says an operation raises; what() is the
// exact text the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace lumetra {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace lumetra
