// file_version.cpp: finds the first VS_FIXEDFILEINFO signature in a file and reads the file
// version that follows it.
#include "platform/file_version.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/error_text.h"

namespace lumetra {
namespace {

// Signature 0xFEEF04BD and structure version 0x00010000, little-endian. The bytes are kept
// masked and unmasked through a volatile at run time: a plain copy of the pattern in this
// program's own data would be "found" before the real block.
constexpr std::array<unsigned char, 8> kMaskedPattern = {0xBD ^ 0x5A, 0x04 ^ 0x5A, 0xEF ^ 0x5A,
                                                         0xFE ^ 0x5A, 0x00 ^ 0x5A, 0x00 ^ 0x5A,
                                                         0x01 ^ 0x5A, 0x00 ^ 0x5A};
volatile unsigned char g_mask = 0x5A;

std::uint32_t read_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::string FileVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
         std::to_string(build);
}

Result<std::optional<FileVersion>> read_file_version(const std::filesystem::path& path) {
  std::array<unsigned char, 8> pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<unsigned char>(kMaskedPattern[i] ^ g_mask);

  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return file_failure("não foi possível abrir", path, errno);
  const std::vector<unsigned char> content{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
  if (file.bad()) return file_failure("não foi possível ler", path, errno);

  const auto hit = std::search(content.begin(), content.end(), pattern.begin(), pattern.end());
  // The pattern is followed by the file version's two words; a block cut short is no block.
  if (content.end() - hit < 16) return std::optional<FileVersion>();
  const std::uint32_t ms = read_le32(&*hit + 8);
  const std::uint32_t ls = read_le32(&*hit + 12);
  return std::optional<FileVersion>(FileVersion{ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF});
}

}  // namespace lumetra
