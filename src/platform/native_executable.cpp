// native_executable.cpp: the ELF identification and header fields compared with this build's.
#include "platform/native_executable.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace lumetra {
namespace {

#if defined(__x86_64__)
// The ELF machine number of the processor this build targets; a file whose e_machine differs is
// refused at the end of check_native_executable.
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#else
#error "the processor of this build is not known here"
#endif

// The word size follows this build's pointers: 8-byte pointers expect ELFCLASS64, any other size
// ELFCLASS32.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

}  // namespace

Status check_native_executable(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // e_ident, e_type and e_machine lie at the same places in 32- and 64-bit headers.
  unsigned char header[EI_NIDENT + 4] = {};
  // The read covers the 16-byte identification plus 2-byte e_type and 2-byte e_machine; a file
  // that cannot be opened also fails this read and gets the same message.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header))
    return Failure{0, path.filename().string() + " é curto demais para ser um programa"};
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    // Only a leading "MZ" is named as a Windows program; any other non-ELF start gets the general
    // message.
    const bool windows = header[0] == 'M' && header[1] == 'Z';
    return Failure{0, path.filename().string() +
                          (windows ? " é um programa para Windows" : " não é um programa ELF")};
  }
  if (header[EI_CLASS] != kClass || header[EI_DATA] != kData)
    return Failure{
        0, path.filename().string() +
               " é um programa ELF de outra arquitetura (tamanho de palavra ou ordem de bytes)"};
  // Read in this machine's byte order, which the check above made the file's.
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::memcpy(&type, header + EI_NIDENT, sizeof type);
  std::memcpy(&machine, header + EI_NIDENT + 2, sizeof machine);
  // Executables and position-independent files (ET_DYN) pass; relocatable objects and core files
  // are refused.
  if (type != ET_EXEC && type != ET_DYN)
    return Failure{0, path.filename().string() + " é um arquivo ELF, mas não um programa"};
  if (machine != kMachine)
    return Failure{0, path.filename().string() + " é um programa ELF para o processador " +
                          std::to_string(machine) + ", e este computador tem o " +
                          std::to_string(kMachine)};
  return Status();
}

}  // namespace lumetra
