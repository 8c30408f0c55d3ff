// What the window tests ask of the X server directly, as a window manager or a panel would:
// the work area, a window's ICCCM state, and a close request through the window manager.
#pragma once

#include <cstdint>
#include <ostream>

#include "station/ScreenPlacement.h"

namespace tavro {
// Found by argument lookup when a check prints a rectangle.
std::ostream& operator<<(std::ostream& os, const ScreenRect& r);
}  // namespace tavro

namespace tavro::test {

// _NET_WORKAREA of the first desktop, or the whole screen when no window manager sets it.
ScreenRect X11WorkArea();
// WM_STATE: 1 normal, 3 iconic (minimised), 0 when the window is withdrawn (hidden) or unknown.
int X11WindowState(uint64_t window);
// Asks the window manager to close `window` (_NET_CLOSE_WINDOW, as a task bar or the frame's
// close button does); the window manager sends the window WM_DELETE_WINDOW.
void X11RequestClose(uint64_t window);

}  // namespace tavro::test
