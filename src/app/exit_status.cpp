// exit_status.cpp: an update run's outcome as an exit status.
#include "app/exit_status.h"

#include <signal.h>

#include "common/stop_request.h"

namespace lumetra {

// No recorded signal counts as SIGINT: 128 + 2 = 130.
int interrupted_exit_status() { return 128 + (stop_signal() > 0 ? stop_signal() : SIGINT); }

int run_exit_status(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSucceeded:
      return kExitSucceeded;
    case RunOutcome::kFailed:
      return kExitFailed;
    case RunOutcome::kRefused:
    case RunOutcome::kServerInactive:
      return kExitRefused;
    case RunOutcome::kInterrupted:
      return interrupted_exit_status();
  }
  // Reached only for a value outside the enumerators.
  return kExitFailed;
}

}  // namespace lumetra
