// zip_fixture.cpp: the in-memory archive builder; deflate and CRC-32 come from zlib.
#include "files/zip_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace lumetra::testing {
namespace {

// Writes the low 16 bits least significant byte first, which is the byte order of every ZIP header
// field.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Builds 32-bit fields from two 16-bit halves, so the low half comes first and the whole value
// ends up little-endian.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Starts zlib's CRC-32 from 0, so the empty string gives 0.
std::uint32_t crc_of(const std::string& content) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

}  // namespace

// Negative window bits make zlib write a bare deflate stream with no header or trailer, which is
// the form a ZIP entry stores.
std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the largest output one Z_FINISH call can need, so a single deflate call is
  // enough and any other status means failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // Trims the output to the bytes deflate actually produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

FixtureArchive build_zip(const std::vector<FixtureEntry>& entries, const std::string& comment) {
  FixtureArchive archive;
  std::string directory;
  for (const FixtureEntry& e : entries) {
    // Only method 8 is compressed; 0, 12 or any other method stores the content bytes unchanged
    // under that method number.
    const std::string data = e.method == 8 ? deflate_raw(e.content) : e.content;
    // An override replaces the true CRC in the local header, the descriptor and the central record
    // alike. The sizes below work the same way.
    const std::uint32_t crc = e.crc.value_or(crc_of(e.content));
    const auto zip_size = e.zip_size.value_or(static_cast<std::uint32_t>(data.size()));
    const auto full_size = e.full_size.value_or(static_cast<std::uint32_t>(e.content.size()));
    // The local header starts where the archive currently ends, so each entry's offset is the
    // total length of the entries written before it.
    const auto offset = static_cast<std::uint32_t>(archive.bytes.size());
    // Sets flag bit 3 in both headers whenever a trailing descriptor is written.
    const std::uint16_t flags = e.data_descriptor ? (e.flags | 8) : e.flags;

    std::string& local = archive.bytes;
    // Local header: 30 fixed bytes, then the name and then the data, with no extra field. For the
    // empty folder "docs/" the next header begins at 30 + 5 = 35.
    put32(local, 0x04034B50);
    put16(local, 20);
    put16(local, flags);
    put16(local, e.method);
    put16(local, e.dos_time);
    put16(local, e.dos_date);
    // With a descriptor, the CRC and both sizes are zero here and appear only after the data.
    put32(local, e.data_descriptor ? 0 : crc);
    put32(local, e.data_descriptor ? 0 : zip_size);
    put32(local, e.data_descriptor ? 0 : full_size);
    put16(local, static_cast<std::uint32_t>(e.name.size()));
    put16(local, 0);
    local += e.name + data;
    if (e.data_descriptor) {
      put32(local, 0x08074B50);
      put32(local, crc);
      put32(local, zip_size);
      put32(local, full_size);
    }

    // Central record: 46 fixed bytes plus the name. Comment, disk, attribute and extra fields are
    // all zero.
    put32(directory, 0x02014B50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, e.method);
    put16(directory, e.dos_time);
    put16(directory, e.dos_date);
    put32(directory, crc);
    put32(directory, zip_size);
    put32(directory, full_size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    // The offset override lands only here, so a test can point the directory at any byte while the
    // local header stays where it is.
    put32(directory, e.local_offset.value_or(offset));
    directory += e.name;
  }
  // Records the directory's start before the directory is appended, which is the same value the
  // end record holds.
  archive.directory_offset = archive.bytes.size();
  archive.bytes += directory;
  // End record: 22 fixed bytes plus the comment, giving both entry counts, the directory's size
  // and offset, and the comment length. An empty list builds exactly 22 bytes.
  put32(archive.bytes, 0x06054B50);
  put16(archive.bytes, 0);
  put16(archive.bytes, 0);
  put16(archive.bytes, static_cast<std::uint32_t>(entries.size()));
  put16(archive.bytes, static_cast<std::uint32_t>(entries.size()));
  put32(archive.bytes, static_cast<std::uint32_t>(directory.size()));
  put32(archive.bytes, static_cast<std::uint32_t>(archive.directory_offset));
  put16(archive.bytes, static_cast<std::uint32_t>(comment.size()));
  archive.bytes += comment;
  return archive;
}

}  // namespace lumetra::testing
