// environment.cpp: getenv and a strict decimal parse.
#include "common/environment.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace lumetra {

int whole_number_from_environment(const char* name, int fallback, int least) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  const std::string_view text(value);
  int parsed = 0;
  // from_chars takes a leading minus but no plus sign or spaces, and fails on empty text or on a
  // value outside int. The end check makes "12abc" fall back instead of reading 12.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < least) return fallback;
  return parsed;
}

}  // namespace lumetra
