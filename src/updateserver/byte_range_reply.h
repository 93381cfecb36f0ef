// byte_range_reply.h: reading a 206 reply to a request for byte ranges of a published file:
// its Content-Range, and the parts of a multipart/byteranges body as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// "bytes FIRST-LAST/TOTAL", both ends included; the total must be known.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view header);

// The boundary of a "multipart/byteranges; boundary=..." content type; no value for any
// other type.
std::optional<std::string> byteranges_boundary(std::string_view content_type);

// Takes bytes of the file at `offset` of the whole file; false stops the reading.
using RangeBytes = std::function<bool(std::uint64_t offset, const char* data, std::size_t size)>;

// Splits a multipart/byteranges body fed in blocks of any size into its parts, each handed on
// with its place in the file. Each part's length comes from its Content-Range, so the part's
// bytes are never searched for the boundary.
class ByteRangeParts {
 public:
  ByteRangeParts(std::string boundary, RangeBytes take);
  // False when the body is not what it claims (a part without Content-Range, headers that
  // never end) or `take` refused bytes.
  bool feed(const char* data, std::size_t size);
  // The total size the parts named; 0 before the first part.
  std::uint64_t total() const { return total_; }

 private:
  bool read_headers();

  std::string boundary_;
  RangeBytes take_;
  std::string pending_;  // bytes of part headers not yet complete
  std::uint64_t offset_ = 0;
  std::uint64_t remaining_ = 0;  // bytes of the current part still to come
  std::uint64_t total_ = 0;
};

}  // namespace lumetra
