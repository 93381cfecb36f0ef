// run_hidden.cpp: RunHidden over the platform's process runner.
#include "platform/run_hidden.h"

#include "platform/process.h"

namespace lumetra {

bool RunHidden(const std::vector<std::string>& CommandLine) {
  return run_process(CommandLine).ok();
}

}  // namespace lumetra
