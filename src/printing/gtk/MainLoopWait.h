// Waiting on the main thread for something that GLib callbacks will signal, while the main
// context keeps running (so the window and WebKit go on working), bounded by a time-out.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>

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
  // Ends the wait without its being done (from a callback that gives up on it).
  void Stop() { g_main_loop_quit(loop_); }
  // Runs the main context until Done(), Stop() or until `timeoutMs` have passed; true when done.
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

// What an AsyncCallWait and the callback of its call share, whichever of them goes last.
class AsyncCallShared {
 public:
  AsyncCallShared() : cancel_(g_cancellable_new()) { ++live_; }
  ~AsyncCallShared() {
    g_object_unref(cancel_);
    --live_;
  }
  AsyncCallShared(const AsyncCallShared&) = delete;
  AsyncCallShared& operator=(const AsyncCallShared&) = delete;

  GCancellable* Cancellable() const { return cancel_; }
  MainLoopWait& Wait() { return wait_; }
  // How many are not freed yet, in the whole process; lets a test look for leaks.
  static int Live() { return live_; }

 private:
  GCancellable* cancel_;
  MainLoopWait wait_;
  inline static int live_ = 0;  // main thread only
};

// Waits, bounded, for one asynchronous GIO-style call, e.g. a WebKit script. GIO calls the
// callback exactly once, but maybe long after the waiter gave up (when the script ends, or when
// its page or view goes), so the waiter and the pending callback each hold the state and the last
// one frees it. A waiter that gives up cancels the call: the late callback then only finishes it
// (G_IO_ERROR_CANCELLED) and lets go. `Finish(source, result, Result&)` takes the call's result
// (it must always finish the call, so that what the result holds is freed).
template <typename Result, void (*Finish)(GObject*, GAsyncResult*, Result&)>
class AsyncCallWait {
 public:
  AsyncCallWait() = default;
  // Gives up: a callback still to come is told so and frees the state.
  ~AsyncCallWait() {
    if (!shared_->done) g_cancellable_cancel(shared_->Cancellable());
  }
  AsyncCallWait(const AsyncCallWait&) = delete;
  AsyncCallWait& operator=(const AsyncCallWait&) = delete;

  // The arguments of the asynchronous call; Data() once per call, as the callback frees it.
  GCancellable* Cancellable() const { return shared_->Cancellable(); }
  static GAsyncReadyCallback Callback() { return &OnReady; }
  gpointer Data() const { return new std::shared_ptr<Shared>(shared_); }

  // Runs the main context until the callback came or `timeoutMs` passed; true when it came.
  bool Run(guint timeoutMs) { return shared_->Wait().Run(timeoutMs); }
  // The wait Run() runs, for ending it early from elsewhere.
  MainLoopWait& Wait() { return shared_->Wait(); }
  Result& Get() { return shared_->result; }

 private:
  struct Shared : AsyncCallShared {
    Result result{};
    bool done = false;
  };

  static void OnReady(GObject* source, GAsyncResult* res, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Shared>> ref(static_cast<std::shared_ptr<Shared>*>(data));
    Shared& s = **ref;
    Finish(source, res, s.result);
    s.done = true;
    s.Wait().Done();
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tavro
