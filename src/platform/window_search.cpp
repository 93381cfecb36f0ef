// window_search.cpp: the window search over libxcb. Window managers reparent a program's
// window into a frame of their own, so the children of each root window and their children are
// looked at, together with the manager's own client list where it keeps one.
#include "platform/window_search.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"

namespace lumetra {
namespace {

// libxcb replies are allocated with malloc and the caller must release them with free. This owner
// does that on every return path.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// xcb_disconnect runs even when connecting failed, because xcb_connect hands back an error
// connection object, not null.
struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// only_if_exists is 1, so an atom the server has never created comes back as XCB_ATOM_NONE instead
// of being made. A failed reply also gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
      connection, 1, static_cast<std::uint16_t>(std::string_view(name).size()), name);
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                          &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes; empty when the window does not have it.
std::string property_text(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type) {
  // No window can hold a property whose atom does not exist, so no request is sent.
  if (property == XCB_ATOM_NONE) return "";
  // The length is counted in four-byte units, so at most 4096 bytes of title are read and the rest
  // is cut off. A property of another type comes back with no value and reads as empty.
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, property, type, 0, 1024);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                           &std::free);
  // Only 8-bit data is taken as text. A missing property comes back with format 0.
  if (!reply || reply->format != 8) return "";
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> children_of(xcb_connection_t* connection, xcb_window_t window) {
  XcbReply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
  // A window that is gone by the time of the query has no children here.
  if (!reply) return {};
  const xcb_window_t* children = xcb_query_tree_children(reply.get());
  return std::vector<xcb_window_t>(children,
                                   children + xcb_query_tree_children_length(reply.get()));
}

std::vector<xcb_window_t> client_list(xcb_connection_t* connection, xcb_window_t root,
                                      xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return {};
  // The length is counted in four-byte units, which is room for 65536 window ids.
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 65536);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                           &std::free);
  // value_length is in bytes, so dividing by four gives the number of window ids.
  if (!reply || reply->format != 32) return {};
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  return std::vector<xcb_window_t>(windows,
                                   windows + xcb_get_property_value_length(reply.get()) / 4);
}

}  // namespace

bool top_level_window_exists(std::string_view title) {
  // With a null display name, libxcb uses the DISPLAY variable. Without it the connection reports
  // an error and the result is false.
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) return false;
  xcb_connection_t* c = connection.get();

  const xcb_atom_t net_wm_name = intern(c, "_NET_WM_NAME");
  const xcb_atom_t utf8_string = intern(c, "UTF8_STRING");
  const xcb_atom_t net_client_list = intern(c, "_NET_CLIENT_LIST");
  // _NET_WM_NAME is read as UTF8_STRING first, and WM_NAME as STRING when that is empty or absent.
  // A window whose title is empty never matches, not even an empty title searched for.
  auto has_title = [&](xcb_window_t window) {
    std::string name = property_text(c, window, net_wm_name, utf8_string);
    if (name.empty()) name = property_text(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return !name.empty() && equals_ignore_case(name, title);
  };

  // Every screen's root is searched. The manager's client list names client windows directly, so
  // it is checked before walking the tree.
  for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem;
       xcb_screen_next(&screen)) {
    const xcb_window_t root = screen.data->root;
    for (const xcb_window_t client : client_list(c, root, net_client_list))
      if (has_title(client)) return true;
    // The walk goes only two levels deep: the root's children, and their children, which holds a
    // client reparented once into a frame. A client nested deeper is found only through the client
    // list.
    for (const xcb_window_t top : children_of(c, root)) {
      if (has_title(top)) return true;
      for (const xcb_window_t inner : children_of(c, top))
        if (has_title(inner)) return true;
    }
  }
  return false;
}

}  // namespace lumetra
