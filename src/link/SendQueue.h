// The link's send queue: complete frames, oldest first, bounded. Safe for concurrent pushes and
// pops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace tavro {

class SendQueue {
 public:
  explicit SendQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full, unless `wait` is false or the queue is closed; returns false
  // when the frame was not queued.
  bool Push(std::string frame, bool wait);
  bool TryPop(std::string& frame);
  // Waits until there is room; false when the queue was closed.
  bool WaitNotFull();
  bool Empty() const;
  size_t Size() const;
  void Clear();
  // Wakes and refuses every waiting and later push (at shutdown).
  void Close();

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

}  // namespace tavro
