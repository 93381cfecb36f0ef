// byte_ranges.h: how the stand-in answers a request for parts of a published file: the
// validators it gives a file (ETag, Last-Modified) and the Range header read the way web
// servers read it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Both ends included, as the header writes them.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The ranges a Range header asks of a file of `size` bytes, in the order asked. No value when
// the header is absent or not understood (the whole file is the answer); an empty list when
// none of them lies in the file (416).
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size);

// A strong entity tag that changes whenever the file is replaced or rewritten.
std::string entity_tag(const struct stat& file);
// The file's modification time as an HTTP date ("Sun, 13 Dec 2026 02:32:20 GMT").
std::string http_date(const struct stat& file);

}  // namespace standin
