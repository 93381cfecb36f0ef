// terminal_bars.cpp: terminal_bar_line.
#include "app/terminal_bars.h"

#include <algorithm>

namespace lumetra {
namespace {

constexpr int kMaxBarWidth = 20;
constexpr int kMinBarWidth = 5;
// "global " "[" "] 100%" "  etapa " "[" "] 100%" "  " and the time up to "999:59".
constexpr int kFixedWidth = 7 + 1 + 6 + 8 + 1 + 6 + 2 + 6;

std::string bar(int percent, int width) {
  const auto filled = static_cast<std::size_t>(percent * width / 100);
  std::string text = "[";
  text.append(filled, '#');
  text.append(static_cast<std::size_t>(width) - filled, '.');
  return text + "] " + std::to_string(percent) + "%";
}

std::string elapsed(long seconds) {
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
         std::to_string(seconds % 60);
}

}  // namespace

std::string terminal_bar_line(int columns, int global, int partial, long elapsed_seconds) {
  // The last column is left free: writing there moves some terminals to the next line.
  const int width = std::min(kMaxBarWidth, (columns - 1 - kFixedWidth) / 2);
  if (width >= kMinBarWidth)
    return "global " + bar(global, width) + "  etapa " + bar(partial, width) + "  " +
           elapsed(elapsed_seconds);
  std::string line = std::to_string(global) + "% (etapa " + std::to_string(partial) + "%) " +
                     elapsed(elapsed_seconds);
  line.resize(
      std::min<std::size_t>(line.size(), static_cast<std::size_t>(std::max(columns - 1, 0))));
  return line;
}

}  // namespace lumetra
