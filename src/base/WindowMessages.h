// The main window's three custom messages: how other threads and a second copy reach it.
#pragma once

#include <cstdint>

namespace tavro {

constexpr uint32_t WM_CONSTATE = 6028;    // connection state changed (posted)
constexpr uint32_t WM_TOPMESSAGE = 6031;  // raise an alert (sent, waits)
constexpr uint32_t WM_SHOWMAIN = 6032;    // a second copy asks the first to show itself

}  // namespace tavro
