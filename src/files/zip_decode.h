// zip_decode.h: the checks and the decoding of a ZIP entry's bytes, whole entry at a time:
// libdeflate inflates a raw deflate stream from one buffer into another and gives the CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct libdeflate_decompressor;

namespace lumetra {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// Whether `data_size` bytes stored with `method` (0 or 8) can hold content of `full_size`
// bytes at all: a stored entry holds its content as it is, and a deflate stream expands
// at most 1032 times (258 bytes for a 2-bit length code and a 0-bit distance code) after a
// block header. A size that fails this is refused before anything is allocated for it.
bool size_is_possible(std::uint16_t method, std::uint64_t data_size, std::uint64_t full_size);

// A raw deflate decoder (no zlib header, 32 KiB window), kept for the entries of a reader.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates `data` into `out`, which the stream must fill exactly: a broken stream, or one
  // that gives fewer or more bytes, is false. Bytes after the stream's end are ignored.
  bool inflate(std::span<const unsigned char> data, std::span<unsigned char> out);

 private:
  libdeflate_decompressor* decompressor_;
};

// The ZIP CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t update_crc32(std::uint32_t crc, std::span<const unsigned char> bytes);

}  // namespace lumetra
