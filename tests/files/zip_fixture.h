// zip_fixture.h: builds small ZIP archives in memory for tests, with every header field at
// hand so that a test can write exactly the fault it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

struct FixtureEntry {
  std::string name = {};
  std::string content = {};
  std::uint16_t method = 8;  // 0 stored, 8 deflated (by zlib), anything else stored as is
  std::uint16_t flags = 0;
  // Zeros for CRC and sizes in the local header, the real values in a trailing descriptor
  // and the central record (flag bit 3), as streaming writers do.
  bool data_descriptor = false;
  std::uint16_t dos_time = 0x5A8F;  // 11:20:30
  std::uint16_t dos_date = 0x5865;  // 2024-03-05
  // Lies told by the headers (local and central alike) in place of the true values.
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint32_t> zip_size = std::nullopt;
  std::optional<std::uint32_t> full_size = std::nullopt;
  std::optional<std::uint32_t> local_offset = std::nullopt;  // in the central record only
};

struct FixtureArchive {
  std::string bytes;
  std::size_t directory_offset = 0;  // where the first central record begins
};

FixtureArchive build_zip(const std::vector<FixtureEntry>& entries, const std::string& comment = "");

// The raw deflate stream of `content` (no zlib header).
std::string deflate_raw(const std::string& content);

}  // namespace lumetra::testing
