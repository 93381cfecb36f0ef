// window_front_end.h: the program with its windows, the usual way operators run it:
//   lumetra [SWITCH ...]
#pragma once

#include <string>
#include <vector>

namespace lumetra {

// Whether windows can be shown: the X display of DISPLAY can be reached, or QT_QPA_PLATFORM
// names another platform (as the tests' "offscreen" does).
bool display_available();

// The application-wide look the windows are laid out for, whatever desktop they run on: Qt's
// own Fusion style. Call once the QApplication exists.
void set_up_application();

// Opens the main window, runs start-up and then the window until it closes; returns the exit
// status. switches are the words after the program's name. Without a display it only says so
// on standard error (kExitUsage); when another run works in the same folder at start-up it
// shows an error and ends (kExitRefused). Once started, the window holds the folder only while
// it works, so that runs started elsewhere go on while it stands idle.
int run_window(const std::vector<std::string>& switches, const std::string& program_path);

}  // namespace lumetra
