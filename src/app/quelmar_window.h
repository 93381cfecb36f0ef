// quelmar_window.h: whether the Quelmar program is open on this machine, which every command
// that changes the databases refuses to work beside.
#pragma once

namespace lumetra {

// True when Quelmar's main window is open on this machine's display.
bool quelmar_is_open();

}  // namespace lumetra
