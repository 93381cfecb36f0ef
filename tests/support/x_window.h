// x_window.h: a real top-level window on the "xvfb" fixture's display, with the title a test
// gives it, for the tests of the window search.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lumetra::testing {

// ":N" of the fixture's display; empty when the fixture is not running.
inline std::string xvfb_display() {
  const char* build = std::getenv("LUMETRA_BUILD_DIR");
  if (build == nullptr) return "";
  std::ifstream file(std::filesystem::path(build) / "xvfb" / "display");
  std::string display;
  std::getline(file, display);
  return display;
}

class XWindow {
 public:
  // use_net_wm_name: the title as _NET_WM_NAME (UTF-8, as toolkits set it) instead of WM_NAME.
  XWindow(const std::string& display, const std::string& title, bool use_net_wm_name = false)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (const int error = xcb_connection_has_error(connection_); error != 0) {
      xcb_disconnect(connection_);
      throw std::runtime_error("cannot open display " + display + " (xcb error " +
                               std::to_string(error) + ")");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_atom_t property = XCB_ATOM_WM_NAME;
    xcb_atom_t type = XCB_ATOM_STRING;
    if (use_net_wm_name) {
      property = atom("_NET_WM_NAME");
      type = atom("UTF8_STRING");
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, type, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(connection_, window_);
    // A round trip, so the window exists for every other client once this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~XWindow() {
    xcb_destroy_window(connection_, window_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
  }
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::string(name).size()), name),
        nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

}  // namespace lumetra::testing
