// version.cpp: IsVersionNewer in true numeric order. The older field-wise rule called a
// version newer when any one field was greater, which downgraded (1.2.0.58 "newer" than
// 1.3.0.10); this order is the fix.
#include "common/version.h"

#include <array>
#include <string>

#include "common/error.h"

namespace lumetra {
namespace {

using Fields = std::array<std::string_view, 4>;

bool is_whole_number(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits at the first three dots; the build is the rest, so "1.2.0.5.6" has the build "5.6".
// Every field must be a whole number.
Fields split_version(std::string_view text) {
  Fields fields;
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    fields[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  fields[3] = rest;
  for (std::string_view field : fields)
    if (!is_whole_number(field))
      throw Error("'" + std::string(field) + "' is not a valid integer value");
  return fields;
}

// Compares two whole numbers written in decimal, of any length, without converting them.
int compare_numbers(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

}  // namespace

bool IsVersionNewer(std::string_view A, std::string_view B) {
  const Fields a = split_version(A);
  const Fields b = split_version(B);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int order = compare_numbers(b[i], a[i]);
    if (order != 0) return order > 0;
  }
  return false;
}

std::optional<bool> version_newer(std::string_view A, std::string_view B) {
  if (A.empty() || B.empty()) return std::nullopt;
  try {
    return IsVersionNewer(A, B);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace lumetra
