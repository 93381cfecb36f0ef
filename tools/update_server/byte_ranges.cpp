// byte_ranges.cpp: the Range header ("bytes=0-99,200-,-50") and the validators of a file.
#include "byte_ranges.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace standin {
namespace {

// Only spaces and tabs are removed, at both ends.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be decimal digits. A sign, a trailing character, an empty text or a value
// too large for 64 bits gives no value.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Any malformed part rejects the whole header. Example with size 1000: "bytes=0-99,200-,-50" gives
// {0,99}, {200,999} and {950,999}. A trailing comma leaves an empty part with no dash, so it
// rejects the header too.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
  header = trimmed(header);
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  std::vector<ByteRange> ranges;
  std::string_view rest = header.substr(6);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view spec = trimmed(rest.substr(0, comma));
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view from = spec.substr(0, dash);
    const std::string_view to = spec.substr(dash + 1);
    if (from.empty()) {  // the last N bytes
      const std::optional<std::uint64_t> suffix = number(to);
      if (!suffix) return std::nullopt;
      // A suffix longer than the file clamps to the whole file; "-0" or an empty file adds
      // nothing.
      if (*suffix > 0 && size > 0) ranges.push_back({size - std::min(*suffix, size), size - 1});
    } else {
      const std::optional<std::uint64_t> first = number(from);
      // For an open end, last is set to first only so that the order check passes.
      const std::optional<std::uint64_t> last = to.empty() ? first : number(to);
      if (!first || !last || *last < *first) return std::nullopt;
      // The last byte is clamped to the file, e.g. "900-5000" on 1000 bytes gives {900,999}. On an
      // empty file size - 1 wraps around, but the check below drops the range.
      const std::uint64_t end = to.empty() ? size - 1 : std::min(*last, size - 1);
      // Ranges that start at or past the end are dropped rather than rejected, so a header naming
      // only such ranges gives an empty list.
      if (*first < size) ranges.push_back({*first, end});
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return ranges;
}

std::string entity_tag(const struct stat& file) {
  char tag[64];
  // The tag is the size, the mtime seconds and the nanoseconds in hex, quoted. That is at most
  // 3×16 digits, 2 dashes and 2 quotes, which fits in 64 bytes.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%lx\"", static_cast<unsigned long long>(file.st_size),
                static_cast<unsigned long long>(file.st_mtim.tv_sec),
                static_cast<unsigned long>(file.st_mtim.tv_nsec));
  return tag;
}

std::string http_date(const struct stat& file) {
  std::tm utc{};
  // The time is converted to UTC; strftime in the default C locale gives English day and month
  // names.
  gmtime_r(&file.st_mtim.tv_sec, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return date;
}

}  // namespace standin
