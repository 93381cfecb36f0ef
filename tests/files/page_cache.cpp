// page_cache.cpp: maps the file, finds each page's frame in /proc/self/pagemap and reads its
// dirty flag in /proc/kpageflags.
#include "files/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace lumetra::testing {
namespace {

// Each pagemap entry is one 64-bit word per virtual page, and this top bit is set only when the
// page is resident.
constexpr std::uint64_t kPresent = 1ull << 63;
// Bits 0 to 54 of a pagemap entry hold the frame number, which indexes /proc/kpageflags.
constexpr std::uint64_t kFrameMask = (1ull << 55) - 1;
// In a kpageflags word this bit marks a page written but not yet stored on the disk.
constexpr std::uint64_t kDirty = 1ull << 4;

// Closes the descriptor when it leaves scope, so each early return below releases all three; a
// failed open stores -1, which is skipped.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Both proc files are arrays of 64-bit words, so a word's byte offset is index times 8: virtual
// page 0x7f00 is read at 0x3f800. A short read counts as failure.
bool read_word(int fd, std::uint64_t index, std::uint64_t& word) {
  return pread(fd, &word, sizeof word, static_cast<off_t>(index * sizeof word)) == sizeof word;
}

}  // namespace

std::optional<bool> has_unwritten_pages(const std::filesystem::path& file) {
  const Fd content(open(file.c_str(), O_RDONLY));
  const Fd pagemap(open("/proc/self/pagemap", O_RDONLY));
  const Fd flags(open("/proc/kpageflags", O_RDONLY));
  struct stat info {};
  if (content.fd < 0 || pagemap.fd < 0 || flags.fd < 0 || fstat(content.fd, &info) != 0)
    return std::nullopt;
  // mmap refuses a zero length, so an empty file is answered here: it has no pages and none can be
  // dirty.
  if (info.st_size == 0) return false;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, content.fd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::optional<bool> dirty = false;
  // Stops at the first dirty page or the first page without readable flags, because a nullopt
  // never compares equal to false.
  for (std::size_t at = 0; at < size && dirty == false; at += page) {
    const auto* byte = static_cast<const volatile unsigned char*>(mapped) + at;
    // The volatile read faults the page in, so pagemap reports it as present rather than absent.
    static_cast<void>(*byte);  // maps the page
    std::uint64_t entry = 0, page_flags = 0;
    // pagemap is indexed by virtual page number, which is the address divided by the page size.
    const std::uint64_t virtual_page = reinterpret_cast<std::uintptr_t>(byte) / page;
    // Without the right to see frames the kernel gives frame 0 for every page.
    if (!read_word(pagemap.fd, virtual_page, entry) || (entry & kPresent) == 0 ||
        (entry & kFrameMask) == 0 || !read_word(flags.fd, entry & kFrameMask, page_flags))
      dirty = std::nullopt;
    else if ((page_flags & kDirty) != 0)
      dirty = true;
  }
  // Reached on every path once the mapping exists, including the nullopt one.
  munmap(mapped, size);
  return dirty;
}

}  // namespace lumetra::testing
