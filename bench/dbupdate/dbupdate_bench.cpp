// dbupdate_bench.cpp: runs the database stage of an update for a profile, as the update run
// does with -iu and -ib, printing its lines only when it fails or a statement failed.
//   dbupdate_bench PROGRAM_FOLDER PROFILE VERSION AVAILABLE
#include <iostream>
#include <string>

#include "common/progress.h"
#include "config/custom_config.h"
#include "database/server_connections.h"
#include "dbupdate/database_update.h"
#include "tools/common/stderr_reporter.h"
#include "updateserver/api_quelmar.h"

namespace {

class KeptLinesReporter : public lumetra::tools::StderrReporter {
 public:
  void add_line(std::string_view line) override { lines += std::string(line) + "\n"; }
  std::string lines;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: dbupdate_bench PROGRAM_FOLDER PROFILE VERSION AVAILABLE\n";
    return 64;
  }
  KeptLinesReporter reporter;
  if (!lumetra::Init_Config(argv[1], false, reporter)) {
    std::cerr << "no Quelmar.ini in " << argv[1] << "\n";
    return 1;
  }
  lumetra::UpdateServer = std::make_unique<lumetra::TApiQuelmar>();
  lumetra::Progress progress(reporter);
  lumetra::ServerConnections connections(progress);
  std::string registro;
  std::string versao;
  if (!connections.ReadRegistroVersao(argv[2], registro, versao) || versao != argv[3]) {
    std::cerr << reporter.lines << "the database is not at " << argv[3] << "\n";
    return 1;
  }
  lumetra::DatabaseUpdate stage(progress, connections, argv[1], {true, true, false});
  // A statement the server refused is shown and skipped; here it is a failure too.
  if (!stage.AtualizaBancoDadosApi(argv[2], registro, versao, argv[4]) ||
      reporter.lines.find("Erro") != std::string::npos) {
    std::cerr << reporter.lines;
    return 1;
  }
  return 0;
}
