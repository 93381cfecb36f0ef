// zip_extract.cpp: extracts a package entry by entry with TZipRead, as the package installer
// does, for bench/zip.sh. Usage: zip_extract ARCHIVE FOLDER [--flush]
#include <cstdio>
#include <cstring>
#include <string>

#include "files/zip_read.h"

namespace {

// Prints dialogs to standard error; there is nobody to answer them.
class StderrReporter : public lumetra::Reporter {
 public:
  void add_line(std::string_view) override {}
  void clear_lines() override {}
  void set_partial_bar(int) override {}
  void set_global_bar(int) override {}
  void show_message(lumetra::DialogKind, std::string_view text, std::string_view) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  bool confirm(std::string_view, std::string_view) override { return false; }
  void process_pending_events() override {}
  bool interactive() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zip_extract ARCHIVE FOLDER [--flush]\n");
    return 64;
  }
  const bool flush = argc > 3 && std::strcmp(argv[3], "--flush") == 0;
  StderrReporter reporter;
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
  return failures == 0 ? 0 : 1;
}
