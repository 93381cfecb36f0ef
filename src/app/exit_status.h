// exit_status.h: the exit statuses of the program's commands, and the one an update run's
// outcome gives. The run records it as its own, whichever front end started it.
#pragma once

#include "app/engine.h"

namespace lumetra {

inline constexpr int kExitSucceeded = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitSelfUpdated = 3;
inline constexpr int kExitUsage = 64;

// 130 after SIGINT, 143 after SIGTERM, as a shell reports a program those signals ended.
int interrupted_exit_status();

// The exit status of an update run that ended so.
int run_exit_status(RunOutcome outcome);

}  // namespace lumetra
