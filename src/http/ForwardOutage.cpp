/*
 * Reduces a run of failed forwards to two log entries, using a flag and a counter under one mutex.
 * Failed sets the flag and counts; Worked clears both. Each decides under the lock and logs after
 * releasing it, so a log write does not hold up other threads.
 */
#include "http/ForwardOutage.h"

#include "base/Logger.h"

namespace tavro {

void ForwardOutage::Failed(const std::string& where, const std::string& reason,
                           ClientLogBudget* log) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the test, so the failure that began the outage is included: three failures
    // and then a success report 3.
    ++failed_;
    if (down_) return;
    down_ = true;
  }
  ClientLogBudget::WriteThrough(log,
                                "ClientHttpSend失败：" + reason + " (goods service " + where +
                                    "; further failures are counted until forwarding works again)",
                                ltError);
}

void ForwardOutage::Worked(const std::string& where, ClientLogBudget* log) {
  uint64_t failed = 0;
  {
    std::lock_guard lock(mutex_);
    if (!down_) return;
    down_ = false;
    failed = failed_;
    failed_ = 0;
  }
  ClientLogBudget::WriteThrough(log,
                                "forwarding to the goods service " + where + " works again; " +
                                    std::to_string(failed) +
                                    " requests failed meanwhile=ClientHttpSend=",
                                ltError);
}

bool ForwardOutage::Down() const {
  std::lock_guard lock(mutex_);
  return down_;
}

uint64_t ForwardOutage::FailedRequests() const {
  std::lock_guard lock(mutex_);
  return down_ ? failed_ : 0;
}

}  // namespace tavro
