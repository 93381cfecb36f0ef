// zip_decode.cpp: raw inflate (no zlib header, 32 KiB window) and CRC-32 from zlib.
#include "files/zip_decode.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace lumetra {
namespace {

// Output is produced in pieces of this size, whatever the entry's size.
constexpr std::size_t kPieceSize = 256 * 1024;
// zlib decodes with its fast loop only while this much output room is left (the longest
// match); a piece with that much to spare beyond the content keeps the loop to the end.
constexpr std::size_t kFastDecodeRoom = 258;

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

DecodeResult decode_stored(std::span<const unsigned char> data, std::uint32_t full_size,
                           std::uint32_t crc, const ContentSink& sink) {
  if (data.size() < full_size) return DecodeResult::kBadData;
  const std::span<const unsigned char> content = data.first(full_size);
  if (update_crc32(0, content) != crc) return DecodeResult::kBadData;
  if (!content.empty() && !sink(content)) return DecodeResult::kSinkFailed;
  return DecodeResult::kOk;
}

DecodeResult decode_deflated(std::span<const unsigned char> data, std::uint32_t full_size,
                             std::uint32_t crc, const ContentSink& sink) {
  Inflater inflater;
  if (!inflater.ready) return DecodeResult::kBadData;
  z_stream& stream = inflater.stream;
  // Entries are below 4 GiB, so the whole input fits zlib's 32-bit counter.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  // Room beyond the declared size tells an overlong stream; left uninitialised, as zeroing it
  // for every small entry costs more than the entry.
  const std::size_t piece_size =
      std::min<std::size_t>(kPieceSize, std::size_t{full_size} + kFastDecodeRoom);
  const std::unique_ptr<unsigned char[]> piece(new unsigned char[piece_size]);
  std::uint64_t produced = 0;
  std::uint32_t content_crc = 0;
  for (;;) {
    stream.next_out = piece.get();
    stream.avail_out = static_cast<uInt>(piece_size);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      return DecodeResult::kBadData;
    const std::size_t length = piece_size - stream.avail_out;
    // More content than declared is an error at once, never a bigger allocation.
    if (produced + length > full_size) return DecodeResult::kBadData;
    const std::span<const unsigned char> content(piece.get(), length);
    content_crc = update_crc32(content_crc, content);
    if (length > 0 && !sink(content)) return DecodeResult::kSinkFailed;
    produced += length;
    // No output with room to spare means the input ran out (or the stream ended).
    if (status == Z_STREAM_END || length == 0) break;
  }
  if (produced != full_size || content_crc != crc) return DecodeResult::kBadData;
  return DecodeResult::kOk;
}

}  // namespace

DecodeResult decode_entry(std::uint16_t method, std::span<const unsigned char> data,
                          std::uint32_t full_size, std::uint32_t crc, const ContentSink& sink) {
  if (method == kMethodStored) return decode_stored(data, full_size, crc, sink);
  if (method == kMethodDeflated) return decode_deflated(data, full_size, crc, sink);
  return DecodeResult::kBadData;
}

std::uint32_t update_crc32(std::uint32_t crc, std::span<const unsigned char> bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace lumetra
