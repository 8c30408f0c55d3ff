// Waiting on the main thread for something that GLib callbacks will signal, while the main
// context keeps running (so the window and WebKit go on working), bounded by a time-out.
#pragma once

#include <glib.h>

namespace tavro {

class MainLoopWait {
 public:
  MainLoopWait() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~MainLoopWait() { g_main_loop_unref(loop_); }
  MainLoopWait(const MainLoopWait&) = delete;
  MainLoopWait& operator=(const MainLoopWait&) = delete;

  // Ends the wait (from a callback).
  void Done() {
    done_ = true;
    g_main_loop_quit(loop_);
  }
  // Runs the main context until Done() or until `timeoutMs` have passed; true when done.
  bool Run(guint timeoutMs) {
    if (done_) return true;
    guint timer = g_timeout_add(timeoutMs, &MainLoopWait::OnTimeout, this);
    g_main_loop_run(loop_);
    if (!timedOut_) g_source_remove(timer);
    return done_;
  }

 private:
  static gboolean OnTimeout(gpointer self) {
    auto* w = static_cast<MainLoopWait*>(self);
    w->timedOut_ = true;
    g_main_loop_quit(w->loop_);
    return G_SOURCE_REMOVE;
  }

  GMainLoop* loop_;
  bool done_ = false;
  bool timedOut_ = false;
};

}  // namespace tavro
