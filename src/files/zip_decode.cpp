// zip_decode.cpp: whole-buffer inflate and CRC-32 from libdeflate.
#include "files/zip_decode.h"

#include <libdeflate.h>

namespace lumetra {
namespace {

constexpr std::uint64_t kMaxDeflateRatio = 1032;
// A dynamic block's header (its code lengths) costs at most this many bytes before any output.
constexpr std::uint64_t kBlockHeaderRoom = 512;

}  // namespace

bool size_is_possible(std::uint16_t method, std::uint64_t data_size, std::uint64_t full_size) {
  if (method == kMethodStored) return full_size <= data_size;
  if (method == kMethodDeflated)
    return full_size <= data_size * kMaxDeflateRatio + kBlockHeaderRoom;
  return false;
}

Inflater::Inflater() : decompressor_(libdeflate_alloc_decompressor()) {}

Inflater::~Inflater() { libdeflate_free_decompressor(decompressor_); }

bool Inflater::inflate(std::span<const unsigned char> data, std::span<unsigned char> out) {
  if (decompressor_ == nullptr) return false;
  // An empty input or output still needs a place to point at.
  unsigned char nothing = 0;
  const unsigned char* const from = data.empty() ? &nothing : data.data();
  unsigned char* const to = out.empty() ? &nothing : out.data();
  return libdeflate_deflate_decompress(decompressor_, from, data.size(), to, out.size(), nullptr) ==
         LIBDEFLATE_SUCCESS;
}

std::uint32_t update_crc32(std::uint32_t crc, std::span<const unsigned char> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace lumetra
