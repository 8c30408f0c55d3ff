#include "base/MainThreadQueue.h"

#include <exception>
#include <string>

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kMainThreadQueueDispatchTag = "TMainThreadQueue.Dispatch";

MainThreadQueue::MainThreadQueue() : mainThread_(std::this_thread::get_id()) {}

MainThreadQueue::~MainThreadQueue() {
  Shutdown();
}

bool MainThreadQueue::Enqueue(std::shared_ptr<Call> call) {
  // Copied under the lock but called after it is released, so a wakeup that calls back into the
  // queue does not block on m_.
  std::function<void()> wakeup;
  {
    std::lock_guard lock(m_);
    if (shutdown_) return false;
    calls_.push_back(std::move(call));
    wakeup = wakeup_;
  }
  queued_.notify_all();
  if (wakeup) wakeup();
  return true;
}

void MainThreadQueue::Post(std::function<void()> fn) {
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  Enqueue(std::move(call));
}

bool MainThreadQueue::Send(std::function<void()> fn, std::stop_token stop) {
  if (IsMainThread()) {
    {
      std::lock_guard lock(m_);
      if (shutdown_) return false;
    }
    // Waiting here would block the thread that dispatches, so fn runs directly; its exceptions
    // reach the caller instead of the log.
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  if (!Enqueue(call)) return false;
  std::unique_lock lock(m_);
  finished_.wait(lock, stop, [&] { return call->done || call->cancelled; });
  // Left waiting by the stop: the call is still queued and runs unless shutdown cancels it.
  return !call->cancelled;
}

void MainThreadQueue::Shutdown() {
  {
    std::lock_guard lock(m_);
    shutdown_ = true;
    for (auto& call : calls_) call->cancelled = true;
    calls_.clear();
  }
  finished_.notify_all();
  queued_.notify_all();
}

size_t MainThreadQueue::Dispatch() {
  size_t ran = 0;
  std::unique_lock lock(m_);
  // One at a time, so a call that shuts the queue down cancels the ones behind it.
  for (size_t n = calls_.size(); n > 0 && !calls_.empty(); --n) {
    std::shared_ptr<Call> call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    try {
      call->fn();
    } catch (const std::exception& e) {
      LogError(kMainThreadQueueDispatchTag, e.what());
    } catch (...) {
      LogError(kMainThreadQueueDispatchTag, "unknown error");
    }
    lock.lock();
    call->done = true;
    ++ran;
    finished_.notify_all();
  }
  return ran;
}

size_t MainThreadQueue::WaitAndDispatch(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(m_);
    queued_.wait_for(lock, timeout, [&] { return shutdown_ || !calls_.empty(); });
  }
  return Dispatch();
}

void MainThreadQueue::SetWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(m_);
  wakeup_ = std::move(wakeup);
}

}  // namespace tavro
