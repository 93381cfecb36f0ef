// zip_extract.cpp: the whole-archive extraction over TZipRead, without dialogs.
#include "files/zip_extract.h"

#include "common/error_text.h"
#include "files/zip_read.h"

namespace lumetra {

Status extract_whole_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return file_failure("não foi possível criar a pasta", folder, error.value());
  TZipRead zip(nullptr, archive, 0, 0, false);
  if (!zip.ok()) return Failure{0, archive.string() + ": " + zip.last_error()};
  // Durable like a package: the new program must be on the disk before the swap makes it the
  // only copy.
  for (int i = 0; i < zip.Count(); ++i) {
    if (!zip.UnZipFile(i, folder, true, TZipRead::WhenInPlace::kRewrite))
      return Failure{0, archive.string() + ": " + zip.last_error()};
  }
  if (const Status finished = zip.FinishWrites(); !finished.ok())
    return Failure{0, archive.string() + ": " + finished.failure().message};
  return {};
}

}  // namespace lumetra
