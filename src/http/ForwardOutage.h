// Whether forwarding to the goods service is failing. A service that is down would otherwise
// write one error entry per request (every page call, every local program's request): the first
// failure after forwarding worked writes one entry with its reason, the failures after it are only
// counted, and the first success writes one more entry with that count.
//
// Thread-safe: the page (main thread) and the command server's workers share one per goods
// service.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "http/ClientLogBudget.h"

namespace tavro {

class ForwardOutage {
 public:
  // A failed forward to `where` (host:port) for `reason`. Logs "ClientHttpSend失败：<reason>"
  // (LogType::Error) when forwarding was not already failing; through `log` when given.
  void Failed(const std::string& where, const std::string& reason, ClientLogBudget* log);
  // A forward that worked: ends an outage with one entry (LogType::Error, beside the one that began
  // it) saying how many requests failed.
  void Worked(const std::string& where, ClientLogBudget* log);

  bool Down() const;
  // Requests failed in the outage under way (0 when none).
  uint64_t FailedRequests() const;

 private:
  mutable std::mutex mutex_;
  bool down_ = false;
  uint64_t failed_ = 0;
};

}  // namespace tavro
