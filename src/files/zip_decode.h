// zip_decode.h: turns the stored or deflated bytes of a ZIP entry into its content piece by
// piece, checking the content's length and CRC-32 on the way. zlib does the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace lumetra {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

enum class DecodeResult {
  kOk,          // every piece was handed over; length and CRC-32 match
  kBadData,     // a broken deflate stream, or content of another length or CRC-32
  kSinkFailed,  // the receiver refused a piece; decoding stopped there
};

// Receives the content in order; false stops decoding.
using ContentSink = std::function<bool(std::span<const unsigned char> piece)>;

// Decodes `data` (method 0 or 8) into content that must be `full_size` bytes long with the
// CRC-32 `crc`. Pieces are handed over as they come, so memory stays small whatever the
// sizes; content beyond `full_size` is never produced. For a stored entry `data` must hold
// at least `full_size` bytes.
DecodeResult decode_entry(std::uint16_t method, std::span<const unsigned char> data,
                          std::uint32_t full_size, std::uint32_t crc, const ContentSink& sink);

// The ZIP CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t update_crc32(std::uint32_t crc, std::span<const unsigned char> bytes);

}  // namespace lumetra
