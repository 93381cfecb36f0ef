// zip_format.h: the parts of the PKWARE ZIP format that both the reader and the check of a
// package's changes read: record signatures and sizes, flags, and little-endian fields.
#pragma once

#include <cstdint>

namespace lumetra::zip_format {

inline constexpr std::uint32_t kLocalSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::uint64_t kLocalHeaderSize = 30;
inline constexpr std::uint64_t kCentralHeaderSize = 46;
inline constexpr std::uint64_t kEndRecordSize = 22;
// The end record is looked for at the last possible place and up to 31 bytes before it,
// which admits archive comments of up to 31 bytes.
inline constexpr std::uint64_t kEndSearchPositions = 32;
inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// The little-endian field at p; Byte is char or unsigned char.
template <typename Byte>
std::uint16_t read16(const Byte* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

template <typename Byte>
std::uint32_t read32(const Byte* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace lumetra::zip_format
