// quelmar_window.cpp: Quelmar's main window found by its title.
#include "app/quelmar_window.h"

#include "platform/window_search.h"

namespace lumetra {

bool quelmar_is_open() { return top_level_window_exists("Quelmar."); }

}  // namespace lumetra
