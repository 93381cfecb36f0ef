// window_search.h: whether a window with a given title is open on the desktop, as the search
// for top-level windows by title does on Windows. Here the desktop is the X11 display named by
// DISPLAY; without one there are no windows.
#pragma once

#include <string_view>

namespace lumetra {

// True when a top-level window of the display (a child of a root window, the client inside a
// window manager's frame, or a window the manager lists as a client) has exactly this title,
// ASCII letter case ignored. _NET_WM_NAME is read first, then WM_NAME. False without a
// display or when the display cannot be reached.
bool top_level_window_exists(std::string_view title);

}  // namespace lumetra
