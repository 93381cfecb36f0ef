// newer_lumetra.h: a copy of build/lumetra that says it is another version, and its publication
// as the newer Lumetra that a program's self-update finds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/sample_installation.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra::testing {

// A copy of an executable whose embedded file version block says `version` (four numbers).
inline void copy_with_version(const std::filesystem::path& from, const std::filesystem::path& to,
                              const unsigned (&version)[4]) {
  std::string bytes = read_whole_file(from);
  const std::string block_start("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8);
  const std::size_t at = bytes.find(block_start);
  ASSERT_NE(at, std::string::npos) << "no version block in " << from;
  const std::uint32_t words[2] = {version[0] << 16 | version[1], version[2] << 16 | version[3]};
  for (std::size_t i = 0; i < 8; ++i)
    bytes[at + 8 + i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)) & 0xFF);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// Publishes build/lumetra, made version `version`, as "lumetra.zip" in the manifest of the
// stable channel of `own`; version_text is the same version written out.
inline void publish_newer_lumetra(const OwnPublication& own, const unsigned (&version)[4],
                                  const std::string& version_text) {
  TempFolder staging;
  copy_with_version(std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra",
                    staging.path() / "lumetra.exe", version);
  const std::filesystem::path package = own.root() / "arquivos" / "lumetra" / "lumetra.zip";
  std::filesystem::remove(package);
  ASSERT_EQ(run_program({"/usr/bin/zip", "-j", "-q", package.string(),
                         (staging.path() / "lumetra.exe").string()},
                        staging.path())
                .exit_status,
            0);
  std::ofstream(own.root() / "lumetra" / "manifest-stable.json", std::ios::trunc)
      << R"({"version": ")" << version_text << R"(", "artifacts": [{"name": "lumetra.zip", )"
      << R"("path": "lumetra/lumetra.zip", "extract": "lumetra.exe", "size": )"
      << std::filesystem::file_size(package) << "}]}";
}

}  // namespace lumetra::testing
