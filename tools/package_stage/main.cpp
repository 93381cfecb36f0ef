// main.cpp: lumetra-package-stage, the Quelmar program stage (AtualizaPrograma) run on its own
// against the update server that a program folder's Quelmar.ini names, for trying a server's
// packages by hand and for the package-update benchmark. Status lines and dialog texts go to
// standard error.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "config/custom_config.h"
#include "files/package_install.h"
#include "tools/common/stderr_reporter.h"
#include "updateserver/api_quelmar.h"

namespace {

class StatusReporter : public lumetra::tools::StderrReporter {
 public:
  void add_line(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

constexpr const char* kUsage =
    "Usage: lumetra-package-stage VERSION PROGRAM_FOLDER\n"
    "  VERSION         the version whose Quelmar.zip is installed (e.g. 2.4.1.115)\n"
    "  PROGRAM_FOLDER  the program folder, with the Quelmar.ini naming the server\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const std::string folder = std::string(argv[2]) + "/";
  StatusReporter reporter;
  if (!lumetra::Init_Config(folder, true, reporter)) return 1;
  lumetra::UpdateServer = std::make_unique<lumetra::TApiQuelmar>();
  lumetra::Progress progress(reporter);
  lumetra::PackageInstaller installer(progress, folder);
  const bool installed = installer.AtualizaPrograma("", argv[1]);
  lumetra::UpdateServer.reset();
  return installed ? 0 : 1;
}
