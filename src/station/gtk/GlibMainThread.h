// Runs the main-thread queue from the GLib main context of the station's GTK main loop: every call
// queued by another thread wakes the loop, which dispatches it on the main thread.
#pragma once

#include <glib.h>

#include <memory>

#include "base/MainThreadQueue.h"

namespace tavro {

class GlibMainThread {
 public:
  // `queue` was created on the thread that runs `context` (null: the default main context).
  explicit GlibMainThread(MainThreadQueue& queue, GMainContext* context = nullptr);
  // Detaches from the queue; wake-ups still pending in the loop do nothing afterwards.
  ~GlibMainThread();
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

 private:
  struct State;
  MainThreadQueue& queue_;
  std::shared_ptr<State> state_;
};

}  // namespace tavro
