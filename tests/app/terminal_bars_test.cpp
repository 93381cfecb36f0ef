// Tests of the headless bar line at the widths terminals come in.
#include "app/terminal_bars.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(TerminalBarLine, FitsTheTerminalItIsDrawnOn) {
  const struct {
    int columns;
    const char* line;
  } cases[] = {
      {200, "global [##########..........] 50%  etapa [#####...............] 25%  1:05"},
      {80, "global [##########..........] 50%  etapa [#####...............] 25%  1:05"},
      {60, "global [#####......] 50%  etapa [##.........] 25%  1:05"},
      {48, "global [##...] 50%  etapa [#....] 25%  1:05"},
      {47, "50% (etapa 25%) 1:05"},
      {12, "50% (etapa "},
      {1, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = terminal_bar_line(c.columns, 50, 25, 65);
    EXPECT_EQ(line, c.line);
    if (c.columns > 0) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns));
    }
  }
  // The longest values still fit.
  EXPECT_LT(terminal_bar_line(48, 100, 100, 59999).size(), 48u);
}

}  // namespace
}  // namespace lumetra
