// run_hidden.h: RunHidden, which runs another program without showing anything and waits for it.
#pragma once

#include <string>
#include <vector>

namespace lumetra {

// Runs CommandLine (the program, then its arguments; no shell) with standard input closed and
// waits for it without a time limit. True when the program was started; its exit status is
// not examined.
bool RunHidden(const std::vector<std::string>& CommandLine);

}  // namespace lumetra
