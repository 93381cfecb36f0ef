// Tests of the run summary's word on a database left behind the published version.
#include "common/run_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumetra {
namespace {

TEST(DatabaseBehind, KnownOnlyWhenBothAreVersions) {
  struct Case {
    const char* now;
    const char* published;
    std::optional<bool> behind;
  };
  const Case cases[] = {
      {"1.2.5.0", "1.2.8.0", true},       {"1.2.8.0", "1.2.8.0", false},
      {"1.2.10.0", "1.2.9.0", false},     {"1.2.9.0", "1.2.10.0", true},
      {"", "1.2.8.0", std::nullopt},      {"1.2.5.0", "", std::nullopt},
      {"1.2.5", "1.2.8.0", std::nullopt}, {"1.2.5.0", "novo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " / " + c.published);
    EXPECT_EQ(database_behind(c.now, c.published), c.behind);
  }
}

TEST(RunSummary, SaysWhenTheDatabaseIsLeftBehind) {
  const std::string line =
      "Banco de dados atrás da versão publicada 1.2.8.0: atualize-o marcando a caixa do banco "
      "de dados (--update db)";
  RunSummary summary;
  summary.version_before = "1.2.5.0";
  summary.published = "1.2.8.0";
  std::vector<std::string> lines = summary.lines({});
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  // Brought up to the published version by this run: nothing to say.
  summary.version_after = "1.2.8.0";
  lines = summary.lines({});
  EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end());
}

}  // namespace
}  // namespace lumetra
