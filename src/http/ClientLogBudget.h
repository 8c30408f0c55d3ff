// How much text from local clients (request bodies, URLs, what a failed forward reports) the
// command server writes to the log in one local day. Any local account can send requests as fast
// as loopback carries them; past the budget their entries are counted instead of written, so they
// cannot fill the disk. One entry says when the budget is reached, and one more how many entries
// and bytes were left out: at the first entry of the next day, or when the server stops.
//
// Thread-safe; shared by all the server's workers and the forwards they start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Logger.h"

namespace tavro {

// Bytes of the log files that local clients' entries may take per local day, all together.
constexpr std::size_t kClientLogBytesPerDay = std::size_t{8} << 20;

class ClientLogBudget {
 public:
  // `clock` gives local wall-clock time (the log writer's); system time when empty.
  explicit ClientLogBudget(std::size_t bytesPerDay = kClientLogBytesPerDay, LogClock clock = {});
  // Tells what was left out, if anything.
  ~ClientLogBudget();
  ClientLogBudget(const ClientLogBudget&) = delete;
  ClientLogBudget& operator=(const ClientLogBudget&) = delete;

  // The station's one budget: command servers started again (new settings) go on with the day's.
  static std::shared_ptr<ClientLogBudget> Station();

  // Logs the entry (as Log does) when today's budget has room for it; otherwise counts it. False
  // when it was left out.
  bool Write(LogType type, std::string_view tag, std::string_view text);
  // Through `budget` when there is one (text a local client caused), else straight to the log.
  static void WriteThrough(ClientLogBudget* budget, LogType type, std::string_view tag,
                           std::string_view text);
  // Writes the entry telling what was left out since the last such entry, if anything.
  void Summarize();

  struct Today {
    uint64_t bytes = 0;           // taken by written entries
    uint64_t leftOutEntries = 0;  // not yet told of
    uint64_t leftOutBytes = 0;
  };
  Today Counts() const;
  std::size_t BytesPerDay() const { return bytesPerDay_; }

  // Bytes the log writer puts in the file for `text`: time stamp, escaped text, two line ends.
  static std::size_t EntryBytes(std::string_view text);

 private:
  // Under mutex_: moves to the day of `secs` (seconds since the epoch) when it is another one;
  // returns the summary entry of the day left, "" when nothing was left out.
  std::string RollTo(int64_t secs);
  std::string SummaryText() const;  // under mutex_

  const std::size_t bytesPerDay_;
  LogClock clock_;
  mutable std::mutex mutex_;
  int64_t dayStart_ = 0;  // [dayStart_, dayEnd_): the current local day, seconds since the epoch
  int64_t dayEnd_ = 0;
  std::string dayName_;  // "YYYY-MM-DD"
  Today today_;
  bool reached_ = false;  // the entry saying so was written today
};

}  // namespace tavro
