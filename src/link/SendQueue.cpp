/*
 * One mutex guards the deque and the closed flag, and notFull_ wakes producers when room appears
 * or the queue closes. Nothing signals an arrival, so the consumer polls TryPop, which still hands
 * out queued frames after Close.
 */
#include "link/SendQueue.h"

namespace tavro {

bool SendQueue::Push(std::string frame, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_ || items_.size() >= capacity_) return false;
  items_.push_back(std::move(frame));
  return true;
}

bool SendQueue::WaitNotFull() {
  std::unique_lock lock(mutex_);
  // Reserves no slot: another push may take the room first, so the caller has to retry Push.
  notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  return !closed_;
}

bool SendQueue::TryPop(std::string& frame) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return false;
  frame = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return true;
}

bool SendQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

size_t SendQueue::Size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void SendQueue::Clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
  notFull_.notify_all();
}

void SendQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  notFull_.notify_all();
}

}  // namespace tavro
