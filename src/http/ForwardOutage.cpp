#include "http/ForwardOutage.h"

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kClientHttpSendTag = "ClientHttpSend";

void ForwardOutage::Failed(const std::string& where, const std::string& reason,
                           ClientLogBudget* log) {
  {
    std::lock_guard lock(mutex_);
    ++failed_;
    if (down_) return;
    down_ = true;
  }
  ClientLogBudget::WriteThrough(log, LogType::Error, kNoTag,
                                "ClientHttpSend失败：" + reason + " (goods service " + where +
                                    "; further failures are counted until forwarding works again)");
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
  ClientLogBudget::WriteThrough(log, LogType::Error, kClientHttpSendTag,
                                "forwarding to the goods service " + where + " works again; " +
                                    std::to_string(failed) + " requests failed meanwhile");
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
