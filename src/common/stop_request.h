// stop_request.h: the operator's wish that the run end early (Ctrl-C, SIGTERM, "&Sair"). The
// run looks at it only at safe points (between statements, between files, between stages),
// where ending leaves nothing half done that running again cannot continue.
#pragma once

#include <string>

namespace lumetra {

// Thrown at a safe point once a stop was requested. Not a std::exception on purpose: the
// stages' guards turn errors into failure lines and go on, and a stop must pass them all up to
// the run, which reports it once.
struct RunStopped {
  std::string where;  // where the run stopped, in words for the operator
};

// Asks the run to stop. signal_number is the signal that asked (0 for the window's "&Sair").
// Safe to call from a signal handler.
void request_stop(int signal_number);
bool stop_requested();
// The signal that asked for the stop; 0 when none did.
int stop_signal();
// Forgets a request (a new run after the window's stop was refused, and the tests).
void clear_stop_request();

// The safe point: throws RunStopped{where} when a stop was requested.
void stop_point(const std::string& where);

// The first SIGINT or SIGTERM requests a stop; a second one ends the program at once with
// 128 + the signal's number. SIGPIPE is ignored, so a reader of the output that went away
// only makes the writes fail.
void install_interrupt_handlers();

}  // namespace lumetra
