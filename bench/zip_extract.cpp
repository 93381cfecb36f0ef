// zip_extract.cpp: extracts a package entry by entry with TZipRead, as the package installer
// does, for bench/zip.sh. Usage: zip_extract ARCHIVE FOLDER [--flush]
#include <cstdio>
#include <cstring>
#include <string>

#include "files/zip_read.h"
#include "tools/common/stderr_reporter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zip_extract ARCHIVE FOLDER [--flush]\n");
    return 64;
  }
  const bool flush = argc > 3 && std::strcmp(argv[3], "--flush") == 0;
  lumetra::tools::StderrReporter reporter;
  lumetra::TZipRead zip(&reporter, argv[1]);
  if (!zip.ok()) {
    std::fprintf(stderr, "%s\n", zip.last_error().c_str());
    return 1;
  }
  int failures = 0;
  for (int i = 0; i < zip.Count(); ++i) {
    if (!zip.UnZipFile(i, argv[2], flush)) {
      std::fprintf(stderr, "%s\n", zip.last_error().c_str());
      ++failures;
    }
  }
  if (const lumetra::Status finished = zip.FinishWrites(); !finished.ok()) {
    std::fprintf(stderr, "%s\n", finished.failure().message.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
