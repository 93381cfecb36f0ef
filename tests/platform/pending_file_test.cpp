// Tests of PendingFile's recognition of temporary files that a killed process left behind.
#include "platform/pending_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/run_program.h"

namespace lumetra {
namespace {

TEST(IsAbandonedTemporary, OnlyOurPatternWithAnEndedProcess) {
  const std::string dead = std::to_string(testing::ended_process());
  const std::string alive = std::to_string(getpid());
  const struct {
    std::string name;
    bool abandoned;
  } cases[] = {
      {".Quelmar.exe." + dead + ".17.part", true},
      {".a." + dead + ".1.part", true},
      {".Relatórios.pdf." + dead + ".3.part", true},
      {".Quelmar.exe." + alive + ".17.part", false},  // a run still going
      {"Quelmar.exe." + dead + ".17.part", false},    // not hidden
      {"." + dead + ".17.part", false},               // no name
      {".Quelmar.exe." + dead + ".part", false},      // no counter
      {".Quelmar.exe." + dead + ".17.partial", false},
      {".Quelmar.exe." + dead + ".x17.part", false},
      {".Quelmar.exe.0" + dead + ".17.part", false},  // not a number we write
      {".Quelmar.exe." + dead + ".17.part.bak", false},
      {".notes.part", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_abandoned_temporary(c.name), c.abandoned);
  }
}

}  // namespace
}  // namespace lumetra
