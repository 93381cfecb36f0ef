// terminal_bars.h: the line the headless front end draws its two bars in, sized to the
// terminal so that it never wraps (a wrapped line leaves a copy behind at every redraw).
#pragma once

#include <string>

namespace lumetra {

// The bars for a terminal `columns` wide: "global [###...] 45%  etapa [#....] 12%  1:05", the
// bars as wide as fits (20 at most); below that, one short line "45% (etapa 12%) 1:05". Never
// as long as `columns`, so the cursor stays on the line.
std::string terminal_bar_line(int columns, int global, int partial, long elapsed_seconds);

}  // namespace lumetra
