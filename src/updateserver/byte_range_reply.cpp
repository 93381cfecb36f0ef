// byte_range_reply.cpp: Content-Range and multipart/byteranges.
#include "updateserver/byte_range_reply.h"

#include <charconv>

#include "common/text.h"

namespace lumetra {
namespace {

// Headers of one part are a few hundred bytes; more is no byteranges body.
constexpr std::size_t kMaxPartHeaders = 16 * 1024;

// Accepts only a whole unsigned decimal: an empty text, a sign, trailing characters or a value
// beyond 64 bits (from_chars reports out of range) all give no value.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Compares only the first prefix.size() characters, ignoring ASCII case, so "BYTES 0-9/10" passes
// the "bytes " test.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view header) {
  const std::string text = Trim(header);
  const std::string_view value(text);
  if (!starts_with_ignore_case(value, "bytes ")) return std::nullopt;
  const std::string_view spec = value.substr(6);
  const std::size_t dash = spec.find('-');
  const std::size_t slash = spec.find('/');
  // A slash before the dash would leave the last-byte field with a negative length.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = number(spec.substr(0, dash));
  const auto last = number(spec.substr(dash + 1, slash - dash - 1));
  const auto total = number(spec.substr(slash + 1));
  // Both ends are inclusive and must lie inside the file: last 1000 of a total of 1000 is refused.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// The prefix is tested on the original text, and "boundary=" is searched in a lower-case copy of
// the same length, so its index also holds for the original and the boundary keeps its own letter
// case.
std::optional<std::string> byteranges_boundary(std::string_view content_type) {
  if (!starts_with_ignore_case(content_type, "multipart/byteranges")) return std::nullopt;
  const std::string lower = to_lower_ascii(content_type);
  const std::size_t at = lower.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of "boundary="; the value runs to the next ';', is trimmed, and loses one pair
  // of surrounding quotes.
  std::string boundary(content_type.substr(at + 9));
  boundary = boundary.substr(0, boundary.find(';'));
  boundary = Trim(boundary);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  return boundary;
}

ByteRangeParts::ByteRangeParts(std::string boundary, RangeBytes take)
    : boundary_(std::move(boundary)), take_(std::move(take)) {}

// While a part still has bytes to come, they go straight to take_ at offset_; otherwise the input
// is buffered in pending_ until a whole header block arrives.
bool ByteRangeParts::feed(const char* data, std::size_t size) {
  while (size > 0) {
    if (remaining_ > 0) {
      // The smaller of the two always fits in size_t, since size is one.
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size));
      if (!take_(offset_, data, piece)) return false;
      offset_ += piece;
      remaining_ -= piece;
      data += piece;
      size -= piece;
      continue;
    }
    // All of the remaining input is buffered here; what follows the header block is fed again
    // below.
    pending_.append(data, size);
    size = 0;
    if (!read_headers()) return false;
    // The bytes after the headers belong to the part: feed them again.
    std::string rest = std::move(pending_);
    pending_.clear();
    // Each part is at least one byte long, so remaining_ stays 0 only when the header block is
    // still incomplete.
    if (remaining_ == 0) {
      pending_ = std::move(rest);
      // Incomplete headers are kept for the next block. They include the closing "--boundary--"
      // after the last part, which is never consumed. More than 16 KiB waiting means this is no
      // byteranges body.
      return pending_.size() <= kMaxPartHeaders;
    }
    // The rest may hold the part's bytes and further header blocks; each part found in one block
    // adds one level of recursion.
    return feed(rest.data(), rest.size());
  }
  return true;
}

// Once pending_ holds a whole header block ("--boundary", header lines, an empty line), sets
// the part's place and length and leaves only what follows the block in pending_.
bool ByteRangeParts::read_headers() {
  const std::size_t end = pending_.find("\r\n\r\n");
  if (end == std::string::npos) return true;
  // The block keeps the CRLF of its last header line, so every line in the loop below ends in
  // CRLF.
  const std::string_view block = std::string_view(pending_).substr(0, end + 2);
  // The boundary may stand anywhere in the block, so a leading CRLF left from the previous part
  // does no harm.
  if (block.find("--" + boundary_) == std::string_view::npos) return false;
  std::optional<ContentRange> range;
  // When a block names several Content-Range lines, the last one wins.
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t line_end = block.find("\r\n", at);
    const std::string_view line = block.substr(at, line_end - at);
    if (starts_with_ignore_case(line, "Content-Range:"))
      range = parse_content_range(line.substr(14));
    at = line_end + 2;
  }
  if (!range) return false;
  offset_ = range->first;
  // Inclusive ends: "bytes 100-199/1000" gives 100 bytes, starting at file offset 100.
  remaining_ = range->last - range->first + 1;
  total_ = range->total;
  // This drops the headers together with the empty line (end + 4), leaving only the part's first
  // bytes.
  pending_.erase(0, end + 4);
  return true;
}

}  // namespace lumetra
