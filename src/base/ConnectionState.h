// Whether the billing link is up. The page hears it as constate(0) or constate(1).
#pragma once

namespace tavro {

enum class ConnectionState { Disconnected = 0, Connected = 1 };

// The number the page's constate() is called with, and the tools show.
constexpr int NumberOf(ConnectionState state) {
  return static_cast<int>(state);
}

}  // namespace tavro
