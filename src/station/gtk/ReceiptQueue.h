// Receipts the page asked for, printed one after the other from the main loop. The page's call
// returns as soon as its receipt waits here, so the page's web process, where receipts are laid
// out, is free while they print. Main thread only; the default GLib main context runs them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "base/ReceiptKind.h"

namespace tavro {

// Receipts that may wait at once; one more is refused (and counted, and logged once a burst).
inline constexpr size_t kMaxWaitingReceipts = 32;
// What the cashier and the page are told of a receipt refused so.
inline constexpr const char* kTooManyReceiptsText = "打印失败：待打印的小票过多";
// How long the station, ending, goes on printing what waits.
inline constexpr std::chrono::seconds kDrainBudget{30};
// How often a receipt whose gate holds it back is looked at again.
inline constexpr unsigned kGateRetryMs = 50;

struct ReceiptRequest {
  std::string request;  // the JSON text as the page sent it
  ReceiptKind kind = ReceiptKind::Sales;
  std::string printer;
};

class ReceiptQueue {
 public:
  // Prints one receipt; it may run nested main loops. What it throws is logged.
  using Print = std::function<void(const ReceiptRequest&)>;

  // `mayPrint` (when given) holds receipts back while it says no: another print is under way, and
  // the report engine prints one at a time.
  explicit ReceiptQueue(Print print, size_t bound = kMaxWaitingReceipts,
                        std::function<bool()> mayPrint = {});
  // What still waits is not printed: Drain() first.
  ~ReceiptQueue();
  ReceiptQueue(const ReceiptQueue&) = delete;
  ReceiptQueue& operator=(const ReceiptQueue&) = delete;

  // Queues a receipt to print from the main loop after the receipts before it; false when the
  // queue is full, or drained already, and the receipt is not printed.
  bool Add(ReceiptRequest request);
  // Receipts refused since the queue last ran empty (the first of them is the one logged).
  size_t RefusedInBurst() const { return refused_; }
  // Prints the receipts waiting now, one after the other (the station closing), for at most
  // `budget`: those left are logged as not printed. From then on Add refuses every receipt.
  // Nothing while a receipt is printing.
  void Drain(std::chrono::milliseconds budget = kDrainBudget);
  size_t Waiting() const { return waiting_.size(); }
  bool Printing() const { return printing_; }

 private:
  static int OnIdle(void* self);
  void Schedule();
  void PrintFirst();

  Print print_;
  size_t bound_;
  std::function<bool()> mayPrint_;
  bool drained_ = false;
  std::deque<ReceiptRequest> waiting_;
  unsigned idle_ = 0;
  bool printing_ = false;
  size_t refused_ = 0;
};

}  // namespace tavro
