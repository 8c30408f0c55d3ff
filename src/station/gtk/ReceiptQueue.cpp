/*
 * Prints receipts one at a time from the GLib main loop, so Add only queues a request and returns.
 * Each OnIdle call asks mayPrint_, prints the front request and schedules the next; Drain replaces
 * this with a loop limited by time. idle_ holds the one pending source, idle or timer, and
 * printing_ keeps a second print from starting inside print_.
 */
#include "station/gtk/ReceiptQueue.h"

#include <glib.h>

#include <exception>

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kReceiptQueueTag = "TReceiptQueue";

ReceiptQueue::ReceiptQueue(Print print, size_t bound, std::function<bool()> mayPrint)
    : print_(std::move(print)), bound_(bound), mayPrint_(std::move(mayPrint)) {}

ReceiptQueue::~ReceiptQueue() {
  if (idle_ != 0) g_source_remove(idle_);
}

bool ReceiptQueue::Add(ReceiptRequest request) {
  if (drained_) {
    if (++refused_ == 1) LogError(kReceiptQueueTag, "站点正在退出，新的小票不打印");
    return false;
  }
  if (waiting_.size() >= bound_) {
    // Logs the first refusal only; after three, PrintFirst reports the total of 3 once the queue
    // is empty.
    if (++refused_ == 1)
      LogError(kReceiptQueueTag,
               "待打印的小票已有 " + std::to_string(waiting_.size()) + " 张，新的小票不打印");
    return false;
  }
  waiting_.push_back(std::move(request));
  Schedule();
  return true;
}

// The budget is checked between receipts, so a slow print can overrun it. mayPrint_ is not asked
// here.
void ReceiptQueue::Drain(std::chrono::milliseconds budget) {
  drained_ = true;
  if (idle_ != 0) g_source_remove(idle_);
  idle_ = 0;
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!printing_ && !waiting_.empty() && std::chrono::steady_clock::now() < until) PrintFirst();
  if (!waiting_.empty()) {
    LogError(kReceiptQueueTag, std::to_string(waiting_.size()) + " 张小票在退出前未能打印");
    waiting_.clear();
  }
}

void ReceiptQueue::Schedule() {
  if (idle_ != 0 || printing_ || waiting_.empty()) return;
  idle_ = g_idle_add(
      +[](gpointer self) -> gboolean { return OnIdle(self); }, this);
}

int ReceiptQueue::OnIdle(void* self) {
  auto* queue = static_cast<ReceiptQueue*>(self);
  // The source now running ends with this call, so its id must be cleared before Schedule tests
  // it.
  queue->idle_ = 0;
  if (queue->mayPrint_ && !queue->mayPrint_()) {
    queue->idle_ = g_timeout_add(
        kGateRetryMs, +[](gpointer q) -> gboolean { return OnIdle(q); }, queue);
    return G_SOURCE_REMOVE;
  }
  queue->PrintFirst();
  queue->Schedule();
  return G_SOURCE_REMOVE;
}

void ReceiptQueue::PrintFirst() {
  if (printing_ || waiting_.empty()) return;
  const ReceiptRequest request = std::move(waiting_.front());
  waiting_.pop_front();
  printing_ = true;
  try {
    print_(request);
  } catch (const std::exception& e) {
    // A receipt whose print throws is logged and dropped, not queued again.
    LogError(kReceiptQueueTag, e.what());
  }
  printing_ = false;
  // Refused for want of room, not for the station ending (logged once already then).
  if (waiting_.empty() && refused_ > 0 && !drained_) {
    if (refused_ > 1)
      LogError(kReceiptQueueTag, std::to_string(refused_) + " 张小票因待打印的过多而未打印");
    refused_ = 0;
  }
}

}  // namespace tavro
