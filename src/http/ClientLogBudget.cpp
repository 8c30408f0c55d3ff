#include "http/ClientLogBudget.h"
#include "base/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tavro {

// The routine tag of the budget's own entries.
constexpr std::string_view kLogBudgetTag = "CommandServer.LogBudget";

namespace {

constexpr std::size_t kStampBytes = 13;  // "HH:NN:SS:ZZZ "
constexpr std::size_t kEndBytes = 4;     // the entry's CR LF and the empty line's

}  // namespace

ClientLogBudget::ClientLogBudget(std::size_t bytesPerDay, LogClock clock)
    : bytesPerDay_(bytesPerDay), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

ClientLogBudget::~ClientLogBudget() {
  // Building the summary or logging it may throw, and an exception leaving a destructor would end
  // the program.
  try {
    Summarize();
  } catch (...) {
  }
}

std::shared_ptr<ClientLogBudget> ClientLogBudget::Station() {
  static const auto budget = std::make_shared<ClientLogBudget>();
  return budget;
}

std::size_t ClientLogBudget::EntryBytes(std::string_view text) {
  // "ab" followed by a line feed costs 13 + 4 + 2 + 2 = 21 bytes, because the line feed is written
  // as two characters. A tab counts as one.
  std::size_t n = kStampBytes + kEndBytes;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n')
      n += 2;  // "\r", "\n"
    else if ((c < 0x20 && c != '\t') || c == 0x7F)
      n += 4;  // "\xNN"
    else
      n += 1;
  }
  return n;
}

void ClientLogBudget::WriteThrough(ClientLogBudget* budget, LogType type, std::string_view tag,
                                   std::string_view text) {
  if (budget)
    budget->Write(type, tag, text);
  else
    Log(type, tag, text);
}

bool ClientLogBudget::Write(LogType type, std::string_view tag, std::string_view text) {
  const std::size_t bytes = EntryBytes(TaggedLogText(tag, text));
  const int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  std::string summary, notice;
  bool write = false;
  {
    std::lock_guard lock(mutex_);
    summary = RollTo(secs);
    if (today_.bytes + bytes <= bytesPerDay_) {
      today_.bytes += bytes;
      write = true;
    } else {
      ++today_.leftOutEntries;
      today_.leftOutBytes += bytes;
      if (!reached_) {
        reached_ = true;
        notice = "local clients' text reached today's log budget of " +
                 std::to_string(bytesPerDay_) + " bytes; further entries are counted, not written";
      }
    }
  }
  if (!summary.empty()) LogInfo(kLogBudgetTag, summary);
  if (write) Log(type, tag, text);
  if (!notice.empty()) LogError(kLogBudgetTag, notice);
  return write;
}

void ClientLogBudget::Summarize() {
  std::string summary;
  {
    std::lock_guard lock(mutex_);
    summary = SummaryText();
    today_.leftOutEntries = 0;
    today_.leftOutBytes = 0;
  }
  if (!summary.empty()) LogInfo(kLogBudgetTag, summary);
}

ClientLogBudget::Today ClientLogBudget::Counts() const {
  std::lock_guard lock(mutex_);
  return today_;
}

std::string ClientLogBudget::RollTo(int64_t secs) {
  // Both bounds start at 0, so the first call sets up its day. A clock set back before dayStart_
  // changes the day too.
  if (secs >= dayStart_ && secs < dayEnd_) return {};
  // Taken before the day's name and counts are replaced below, since it is made from both.
  std::string summary = SummaryText();
  time_t t = static_cast<time_t>(secs);
  tm local{};
  localtime_r(&t, &local);
  char name[48];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  dayName_ = name;
  dayStart_ = secs - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  tm next = local;
  // mktime carries a day past the month's end into the next month, and tm_isdst = -1 has it work
  // out daylight saving for that midnight, so a day of 23 or 25 hours ends at the right time.
  next.tm_mday += 1;
  next.tm_hour = next.tm_min = next.tm_sec = 0;
  next.tm_isdst = -1;
  const time_t end = mktime(&next);
  // mktime fails only for years a time_t cannot hold.
  dayEnd_ = end > t ? static_cast<int64_t>(end) : dayStart_ + 86400;
  today_ = {};
  reached_ = false;
  return summary;
}

std::string ClientLogBudget::SummaryText() const {
  if (today_.leftOutEntries == 0) return {};
  return dayName_ + ": " + std::to_string(today_.leftOutEntries) + " entries (" +
         std::to_string(today_.leftOutBytes) +
         " bytes) of local clients' text left out of the log, past the daily budget of " +
         std::to_string(bytesPerDay_) + " bytes";
}

}  // namespace tavro
