/*
 * Asks the X server for the work area and a window's state, and sends close requests, on behalf of
 * tests. Each probe opens its own connection and drops it on return, so nothing is shared between
 * calls. Both queries go through Property, which returns an empty vector when it gets no usable
 * data, and each caller then picks its own fallback. A display that can't be opened raises an
 * exception.
 */
#include "X11Probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tavro {

std::ostream& operator<<(std::ostream& os, const ScreenRect& r) {
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

}  // namespace tavro

namespace tavro::test {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayPtr Open() {
  DisplayPtr d(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!d) throw std::runtime_error("cannot open the X display");
  return d;
}

// The 32-bit items of a property (as longs, the way Xlib hands them out).
std::vector<long> Property(Display* d, Window w, const char* name, Atom type) {
  std::vector<long> items;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 64 counts 32-bit units, so a longer property is cut there. A type mismatch still
  // returns Success, but with no items.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      auto* longs = reinterpret_cast<long*>(data);
      items.assign(longs, longs + count);
    }
    XFree(data);
  }
  return items;
}

}  // namespace

ScreenRect X11WorkArea() {
  DisplayPtr d = Open();
  const std::vector<long> area =
      Property(d.get(), DefaultRootWindow(d.get()), "_NET_WORKAREA", XA_CARDINAL);
  // Values 0, 27, 1920, 1053 print as 1920x1053+0+27.
  if (area.size() >= 4)
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
            static_cast<int>(area[3])};
  Screen* s = DefaultScreenOfDisplay(d.get());
  return {0, 0, WidthOfScreen(s), HeightOfScreen(s)};
}

int X11WindowState(uint64_t window) {
  DisplayPtr d = Open();
  Atom wmState = XInternAtom(d.get(), "WM_STATE", False);
  const std::vector<long> state = Property(d.get(), window, "WM_STATE", wmState);
  return state.empty() ? 0 : static_cast<int>(state[0]);
}

void X11RequestClose(uint64_t window) {
  DisplayPtr d = Open();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d.get(), "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // from a pager or task bar: the user's own request
  // The event goes to the root window, where the window manager listens with these masks;
  // xclient.window names the one to close.
  XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d.get());
}

}  // namespace tavro::test
