// program_standin.cpp: a small native program standing in for a published Lumetra in the
// self-update tests, which patch its version block. "--version" prints the block's product
// version (a test makes it differ from the file version to get a program that answers
// another version); without arguments it leaves a file "started" in its working folder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct FixedFileInfo {
  std::uint32_t words[13];
};

// Laid out as the program's own; the tests find it by its first two words. Volatile, so the
// code reads them from here and never holds them as constants the search could find first.
[[gnu::used]] alignas(4) const volatile FixedFileInfo kFileVersionBlock = {
    {0xFEEF04BDu, 0x00010000u, 0, 0, 0, 0, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}};

// The product version of the first block in the file, as the tests patched it.
std::string product_version() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  const std::uint32_t head[2] = {kFileVersionBlock.words[0], kFileVersionBlock.words[1]};
  for (std::size_t at = 0; at + sizeof(FixedFileInfo) <= bytes.size(); at += 4) {
    if (std::memcmp(bytes.data() + at, head, sizeof head) != 0) continue;
    FixedFileInfo block;
    std::memcpy(&block, bytes.data() + at, sizeof block);
    return std::to_string(block.words[4] >> 16) + "." + std::to_string(block.words[4] & 0xFFFF) +
           "." + std::to_string(block.words[5] >> 16) + "." +
           std::to_string(block.words[5] & 0xFFFF);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s\n", product_version().c_str());
    return 0;
  }
  std::ofstream("started") << "started\n";
  return 0;
}
