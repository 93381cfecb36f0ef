// x_display.h: a test's hands and eyes on the xvfb fixture's display: the top-level windows
// with a title, their place, their pixels, mouse clicks through the XTEST extension, a window
// of a plain colour laid over others, and the close request a window manager sends.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::testing {

struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XDisplay {
 public:
  explicit XDisplay(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_) != 0) {
      xcb_disconnect(c_);
      throw std::runtime_error("cannot open display " + display);
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~XDisplay() { xcb_disconnect(c_); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The mapped children of the root window titled exactly title (_NET_WM_NAME, else WM_NAME)
  // that belong to the process pid (_NET_WM_PID): tests running at the same time on the same
  // display show windows of the same title.
  std::vector<xcb_window_t> windows_titled(const std::string& title, pid_t pid) {
    std::vector<xcb_window_t> found;
    auto tree = owned(xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr));
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      auto attributes = owned(
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      std::string name = text(children[i], atom("_NET_WM_NAME"));
      if (name.empty()) name = text(children[i], XCB_ATOM_WM_NAME);
      if (name == title && owner(children[i]) == pid) found.push_back(children[i]);
    }
    return found;
  }

  // The window's place on the screen.
  XRect place(xcb_window_t window) {
    auto geometry = owned(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    auto origin = owned(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr));
    if (!geometry || !origin) return {};
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }

  // The pixels of a part of the window as 0xRRGGBB, row by row; empty when it cannot be read.
  std::vector<std::uint32_t> pixels(xcb_window_t window, const XRect& part) {
    auto image = owned(xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(part.x),
                      static_cast<std::int16_t>(part.y), static_cast<std::uint16_t>(part.width),
                      static_cast<std::uint16_t>(part.height), ~0u),
        nullptr));
    const std::size_t count = static_cast<std::size_t>(part.width) * part.height;
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != count * 4)
      return {};
    std::vector<std::uint32_t> result(count);
    std::memcpy(result.data(), xcb_get_image_data(image.get()), count * 4);
    for (std::uint32_t& pixel : result) pixel &= 0xFFFFFF;
    return result;
  }

  // A press and release of the first mouse button at a point of the screen.
  void click(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  // A press and release of a key, by its code in the display's keyboard map (the standard map
  // of Xvfb: 23 is Tab, 65 the space bar), sent to the window that has the keyboard.
  void key(std::uint8_t code) {
    xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  // A window of one colour over a part of the screen, outside any window manager's care.
  xcb_window_t cover(const XRect& part, std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[] = {colour, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(part.x), static_cast<std::int16_t>(part.y),
                      static_cast<std::uint16_t>(part.width),
                      static_cast<std::uint16_t>(part.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window);
    sync();
    return window;
  }
  void remove(xcb_window_t window) {
    xcb_destroy_window(c_, window);
    sync();
  }

  // Asks the window to close, as a window manager's close button does.
  void request_close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    sync();
  }

 private:
  template <typename T>
  using Reply = std::unique_ptr<T, decltype(&std::free)>;
  template <typename T>
  static Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
  }

  // A round trip, so that what was sent has reached the server.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_atom_t atom(const char* name) {
    auto reply = owned(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  pid_t owner(xcb_window_t window) {
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return -1;
    return static_cast<pid_t>(
        *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
  }

  std::string text(xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return "";
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (!reply || reply->format != 8) return "";
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  xcb_connection_t* c_;
  const xcb_screen_t* screen_;
};

}  // namespace lumetra::testing
