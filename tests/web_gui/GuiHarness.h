// A private X server for the browser tests, and waiting on the GTK main loop with a time-out.
#pragma once

#include <functional>
#include <string>

namespace tavro::test {

// Starts Xvfb on a display number it picks itself (-displayfd), points DISPLAY at it and
// initialises GTK; stops the server when the program ends. Call from every test (cheap after the
// first call). Fails the test (returns false) when the server cannot start.
bool EnsureDisplay();

// Runs the main loop until `done` is true or `timeoutMs` has passed; returns `done()`.
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the main loop for about `ms` milliseconds.
void RunLoopFor(int ms);

}  // namespace tavro::test
