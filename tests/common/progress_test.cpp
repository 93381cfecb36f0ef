// Tests of the status lines, the two bars and the step arithmetic.
#include "common/progress.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/recording_reporter.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  std::vector<std::string> logged() { return update_log_.lines(); }

  testing::TempFolder folder_;
  // Declared after folder_, so the folder exists before the log is pointed at it; members are
  // built in declaration order.
  testing::ScopedUpdateLog update_log_{folder_.path()};
  testing::RecordingReporter reporter_;
  // Built after reporter_ for the same reason, since it keeps using the reporter it is given.
  Progress progress_{reporter_};
};

TEST_F(ProgressTest, StatusLinesReachTheScreenAndNonBlankOnesTheLog) {
  progress_.SetStatus("one");
  progress_.SetStatus("");
  progress_.SetStatus(" ");
  progress_.WriteUpdateLog("log only");
  EXPECT_EQ(reporter_.lines, (std::vector<std::string>{"one", "", " "}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"one", "log only"}));

  // The text {c} is neither printed nor logged, yet the reporter still processes pending events.
  progress_.SetStatus("{c}");
  EXPECT_TRUE(reporter_.lines.empty());
  EXPECT_EQ(logged().size(), 2u);
  EXPECT_GT(reporter_.events_processed, 0);
}

TEST_F(ProgressTest, ShowSectionPrintsThreeLines) {
  progress_.ShowSection("BANCO DE DADOS", "Atualizando banco de dados...");
  EXPECT_EQ(reporter_.lines, (std::vector<std::string>{"", "========== BANCO DE DADOS ==========",
                                                       "* Atualizando banco de dados..."}));
}

TEST_F(ProgressTest, GlobalBarFollowsStepAndPartialPercent) {
  struct Case {
    int step;
    int partial;
    int global;
  };
  // Global is ((step - 1) * 100 + partial) / total, clamped to 100. For example, step 9 at 0 gives
  // 800 / 17 = 47, step 1 at 50 gives 50 / 17 = 2, and step 18 at 100 gives 1800 / 17 = 105, which
  // is cut to 100.
  const Case cases[] = {{1, 50, 2}, {17, 100, 100}, {9, 0, 47}, {18, 100, 100}, {40, 0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " at " + std::to_string(c.partial));
    progress_.FProgressTotalEtapas = 17;
    progress_.FProgressEtapaAtual = c.step;
    progress_.SetPercentParcial(c.partial);
    EXPECT_EQ(progress_.FPercentGlobal, c.global);
  }
}

TEST_F(ProgressTest, BarsAreClamped) {
  progress_.SetPercentParcial(250);
  EXPECT_EQ(reporter_.partial_bar.back(), 100);
  progress_.SetPercentParcial(-5);
  EXPECT_EQ(reporter_.partial_bar.back(), 0);
  progress_.SetPercentGlobal(101);
  EXPECT_EQ(reporter_.global_bar.back(), 100);
  // Only one global value was recorded, so the partial calls made while the step is 0 left the
  // global bar untouched.
  EXPECT_TRUE(reporter_.global_bar.size() == 1u) << "step 0 must leave the global bar alone";
}

// Three minus three leaves zero steps, which is raised to one, and the same happens when the count
// would go negative.
TEST_F(ProgressTest, ThePlanNeverDropsBelowOne) {
  progress_.AddEtapas(3);
  progress_.AddEtapas(-3);
  EXPECT_EQ(progress_.FProgressTotalEtapas, 1);
  progress_.AddEtapas(-10);
  EXPECT_EQ(progress_.FProgressTotalEtapas, 1);
}

// BeginEtapa moves from step 2 to step 3 and resets partial, so global becomes (2 * 100 + 0) / 17
// = 11. The step name is logged twice, once as the status line and once numbered. EndEtapa sets
// partial to 100, which gives 300 / 17 = 17.
TEST_F(ProgressTest, BeginEtapaCountsPrintsAndLogsTheNumberedStep) {
  progress_.AddEtapas(17);
  progress_.FProgressEtapaAtual = 2;
  progress_.SetPercentParcial(80);
  progress_.BeginEtapa("Baixando pacote");
  EXPECT_EQ(progress_.FProgressEtapaAtual, 3);
  EXPECT_EQ(progress_.FPercentParcial, 0);
  EXPECT_EQ(progress_.FPercentGlobal, 200 / 17);
  EXPECT_EQ(reporter_.lines, std::vector<std::string>{"Baixando pacote"});
  EXPECT_EQ(logged(), (std::vector<std::string>{"Baixando pacote", "Etapa 3/17: Baixando pacote"}));

  progress_.EndEtapa();
  EXPECT_EQ(progress_.FPercentParcial, 100);
  EXPECT_EQ(progress_.FPercentGlobal, 300 / 17);
}

TEST_F(ProgressTest, BlankBeginEtapaCountsButPrintsNothing) {
  progress_.BeginEtapa("  ");
  EXPECT_EQ(progress_.FProgressEtapaAtual, 1);
  EXPECT_EQ(progress_.FProgressTotalEtapas, 1);  // an empty plan becomes one step
  EXPECT_TRUE(reporter_.lines.empty());
  EXPECT_TRUE(logged().empty());
}

TEST_F(ProgressTest, TransferProgressMovesThePartialBarOnlyForKnownLengths) {
  struct Case {
    int code;
    const char* encoding;
    std::int64_t length;
    std::int64_t count;
    int partial;  // -1: the bar does not move
  };
  // Partial is count * 100 / length, but only for code 200 without chunked encoding and with a
  // positive length. The 8'000'000'000 case needs 64-bit arithmetic: 6'000'000'000 * 100 /
  // 8'000'000'000 = 75.
  const Case cases[] = {
      {200, "", 4'000'000, 2'000'000, 50},
      {200, "", 8'000'000'000, 6'000'000'000, 75},  // lengths past 32 bits
      {200, "Chunked", 4'000'000, 2'000'000, -1},
      {200, "", 0, 2'000'000, -1},
      {200, "", -1, 2'000'000, -1},
      {404, "", 4'000'000, 2'000'000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.encoding + " " + std::to_string(c.length));
    reporter_.partial_bar.clear();
    progress_.HTTPWork(c.code, c.encoding, c.length, c.count);
    if (c.partial < 0) {
      EXPECT_TRUE(reporter_.partial_bar.empty());
    } else {
      ASSERT_EQ(reporter_.partial_bar.size(), 1u);
      EXPECT_EQ(reporter_.partial_bar[0], c.partial);
    }
  }
  EXPECT_TRUE(reporter_.global_bar.empty()) << "before the first step only the partial bar moves";
}

}  // namespace
}  // namespace lumetra
