// raised.h: the text of the lumetra::Error an action raises, for tests of exact error texts.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace lumetra::testing {

// "(no error)" when the action raises nothing.
inline std::string raised_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace lumetra::testing
