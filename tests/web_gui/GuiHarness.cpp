#include "GuiHarness.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <gtk/gtk.h>

#include "XvfbServer.h"

namespace tavro::test {
bool EnsureDisplay() {
  // One private server for the whole program, stopped when it ends.
  static std::unique_ptr<XvfbServer> server;
  static bool ok = false;
  if (server) return ok;
  try {
    server = std::make_unique<XvfbServer>("1600x1000x24");
  } catch (const std::exception&) {
    return false;
  }
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  // File dialogs keep their settings in memory, not in the user's dconf.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  // A ticking source so that the blocking iteration wakes to look at the clock.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

void RunLoopFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  RunLoopUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, ms + 1000);
}

}  // namespace tavro::test
