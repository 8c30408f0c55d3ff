// A private X server for the browser tests, and waiting on the GTK main loop with a time-out.
#pragma once

#include <functional>
#include <string>

namespace tavro::test {

// Starts a private Xvfb, points DISPLAY at it and initialises GTK; the server stops when the
// program ends. Call from every test (cheap after the first call); false when it cannot start.
bool EnsureDisplay();

// Runs the main loop until `done` is true or `timeoutMs` has passed; returns `done()`.
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the main loop for about `ms` milliseconds.
void RunLoopFor(int ms);

}  // namespace tavro::test
