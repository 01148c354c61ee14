// The real-window harness's close request, on its own: Xlib's header defines macros (Status,
// None, Bool) that would collide with names in the harness's other code.

#include <string>

#include "ui/window_harness.hpp"

// Last: its macros must not reach the headers above.
#include <X11/Xlib.h>

namespace brimhold::ui::testing {

bool request_close(const VirtualDisplay& display, const std::string& window) {
  Display* connection = XOpenDisplay(display.name().c_str());
  if (connection == nullptr) {
    return false;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(connection, event.xclient.window, False, NoEventMask, &event) != 0;
  XSync(connection, False);
  XCloseDisplay(connection);
  return sent;
}

}  // namespace brimhold::ui::testing
