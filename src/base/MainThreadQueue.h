// How other threads reach the main thread: a post that runs later, and a send that waits until
// the main thread has run it. A send never outlives shutdown: once the main window begins to go
// away, waiting and later sends return at once without running, so a thread that sends while the
// main thread is stopping it cannot deadlock. A send can also be given its thread's stop token:
// the main thread may stop and join that thread (the link restarted with new settings) while the
// dispatcher goes on, so the wait ends when the stop is requested and the call runs later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavro {

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // Runs `fn` on the main thread later, in the order posted; dropped after Shutdown.
  virtual void Post(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread and returns when it has run (at once when called on the main
  // thread). Returns false, and `fn` never runs, when the dispatcher is shut down first.
  bool Send(std::function<void()> fn) { return Send(std::move(fn), std::stop_token{}); }
  // The same, but the wait also ends when `stop` is requested: then the call stays queued, runs
  // later unless the dispatcher is shut down first, and true is returned.
  virtual bool Send(std::function<void()> fn, std::stop_token stop) = 0;
  // Refuses further calls and cancels those not yet started; their senders return false.
  virtual void Shutdown() = 0;
};

// The calls queued for the main thread, which runs them with Dispatch. The GTK shell calls
// Dispatch from its main loop when woken (SetWakeup); tests and tools pump it themselves.
class MainThreadQueue : public MainThreadDispatcher {
 public:
  // The constructing thread is the main thread.
  MainThreadQueue();
  ~MainThreadQueue() override;

  void Post(std::function<void()> fn) override;
  using MainThreadDispatcher::Send;
  bool Send(std::function<void()> fn, std::stop_token stop) override;
  void Shutdown() override;

  // Main thread: runs the calls queued so far; returns how many ran.
  size_t Dispatch();
  // Main thread: waits up to `timeout` for a call, then runs what is queued.
  size_t WaitAndDispatch(std::chrono::milliseconds timeout);
  // Called, on the posting thread, after each call is queued: the main loop's wake-up (for GLib:
  // g_main_context_invoke of a function that calls Dispatch).
  void SetWakeup(std::function<void()> wakeup);
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

 private:
  struct Call {
    std::function<void()> fn;
    bool done = false;
    bool cancelled = false;
  };
  bool Enqueue(std::shared_ptr<Call> call);

  std::thread::id mainThread_;
  std::mutex m_;
  std::condition_variable queued_;
  std::condition_variable_any finished_;  // waits that a stop token may end
  std::deque<std::shared_ptr<Call>> calls_;
  std::function<void()> wakeup_;
  bool shutdown_ = false;
};

}  // namespace tavro
