// error_text.h: the text of the lumetra::Error that a piece of code raises, for tests that
// check the exact message users read.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace lumetra::testing {

// The error's what(), or "(no error)" when nothing was raised.
inline std::string error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace lumetra::testing
