// output_lines.h: how the end-to-end tests look at what the program printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumetra::testing {

// Success when every line of expected stands in output, in this order, others between them.
inline ::testing::AssertionResult has_lines_in_order(const std::string& output,
                                                     const std::vector<std::string>& expected) {
  std::size_t from = 0;
  for (const std::string& line : expected) {
    const std::size_t at = ("\n" + output).find("\n" + line + "\n", from);
    if (at == std::string::npos)
      return ::testing::AssertionFailure()
             << "no line \"" << line << "\" after offset " << from << " of:\n"
             << output;
    from = at + line.size() + 1;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lumetra::testing
