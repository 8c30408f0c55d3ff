#include "GuiHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tavro::test {
namespace {

class XvfbEnvironment {
 public:
  bool Start() {
    if (started_) return ok_;
    started_ = true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The server goes with the test program, even when the test crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
             "1600x1000x24", "-nocursor", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    // File dialogs keep their settings in memory, not in the user's dconf.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WAYLAND_DISPLAY");
    ok_ = gtk_init_check(nullptr, nullptr);
    return ok_;
  }

  ~XvfbEnvironment() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(20000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  bool started_ = false;
  bool ok_ = false;
  pid_t pid_ = -1;
};

XvfbEnvironment& Xvfb() {
  static XvfbEnvironment env;
  return env;
}

}  // namespace

bool EnsureDisplay() {
  return Xvfb().Start();
}

bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  // A ticking source so that the blocking iteration wakes to look at the clock.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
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
