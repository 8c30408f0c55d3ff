#include "app/ULogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/CpuAffinity.h"
#include "base/ExeFolder.h"
#include "base/Tick.h"

namespace tavro {
namespace {

using SysClock = std::chrono::system_clock;

// Local broken-down time. localtime_r takes a process-wide lock, so the UTC offset is kept per
// thread for the current quarter hour (offsets only change on quarter-hour boundaries).
struct LocalTime {
  int year, month, day, hour, minute, second, millis;
  int64_t dayNumber;  // days since 1970-01-01 in local time
};

LocalTime ToLocal(SysClock::time_point tp) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int millis = static_cast<int>(ms - secs * 1000);
  thread_local int64_t cachedSlot = INT64_MIN;
  thread_local long cachedOffset = 0;
  int64_t slot = secs >= 0 ? secs / 900 : (secs - 899) / 900;
  if (slot != cachedSlot) {
    time_t t = static_cast<time_t>(secs);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    cachedOffset = tmv.tm_gmtoff;
    cachedSlot = slot;
  }
  int64_t local = secs + cachedOffset;
  int64_t dayNumber = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secOfDay = local - dayNumber * 86400;
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{dayNumber}}};
  return LocalTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(secOfDay / 3600),
                   static_cast<int>(secOfDay / 60 % 60),
                   static_cast<int>(secOfDay % 60),
                   millis,
                   dayNumber};
}

// Console colours of the four types, as ANSI codes (light grey, yellow, light red, light magenta).
constexpr const char* kConsoleColour[4] = {"\033[37m", "\033[93m", "\033[91m", "\033[95m"};

}  // namespace

std::string_view LogTypePrefix(TLogType type) {
  switch (type) {
    case ltNormal:
      return "";
    case ltWarning:
      return "WAR";
    case ltError:
      return "ERR";
    case ltException:
      return "操作EXP";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// TCacheFileStream

TCacheFileStream::TCacheFileStream(const std::string& fileName, SysClock::time_point now,
                                   uint32_t flushInterval)
    : fileName_(fileName), fileDay_(ToLocal(now).dayNumber), flushInterval_(flushInterval) {
  bool prefixMark = false;
  fd_ = open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ >= 0) {
    prefixMark = true;
  } else if (errno == EEXIST) {
    fd_ = open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + fileName);
  }
  cache_ = &cacheA_;
  if (prefixMark) AppendStr("\xEF\xBB\xBF");
  thread_ = std::thread([this] {
    RunOnAllCpus();
    Execute();
  });
}

TCacheFileStream::~TCacheFileStream() {
  {
    std::lock_guard lock(stopMutex_);
    terminated_ = true;
  }
  stopCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

size_t TCacheFileStream::Write(const void* buffer, size_t count) {
  std::lock_guard lock(locker_);
  const char* p = static_cast<const char*>(buffer);
  cache_->insert(cache_->end(), p, p + count);
  return count;
}

void TCacheFileStream::Flush() {
  std::lock_guard flushing(flushLocker_);
  std::vector<char>* full;
  {
    std::lock_guard lock(locker_);
    if (cache_->empty()) return;
    full = cache_;
    cache_ = (cache_ == &cacheA_) ? &cacheB_ : &cacheA_;
    cache_->clear();
  }
  // The disk write runs outside the buffer lock so that loggers keep appending meanwhile.
  lseek(fd_, 0, SEEK_END);
  const char* p = full->data();
  size_t left = full->size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed write loses this flush's bytes; the next flush goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
  fdatasync(fd_);
  full->clear();  // keeps its capacity: steady logging stops allocating
}

void TCacheFileStream::Execute() {
  uint32_t start = GetTickCount();
  std::unique_lock lock(stopMutex_);
  while (!terminated_) {
    uint32_t elapsed = TickDiff(start, GetTickCount());
    if (elapsed < flushInterval_) {
      stopCv_.wait_for(
          lock, std::chrono::milliseconds(std::min<uint32_t>(100, flushInterval_ - elapsed)));
      continue;
    }
    lock.unlock();
    Flush();
    start = GetTickCount();
    lock.lock();
  }
  lock.unlock();
  Flush();
}

// ---------------------------------------------------------------------------------------------
// TIocpLogger

TIocpLogger::TIocpLogger(std::string folder, LogClock clock, uint32_t flushInterval)
    : folder_(std::move(folder)), clock_(std::move(clock)), flushInterval_(flushInterval) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  if (!clock_) clock_ = [] { return SysClock::now(); };
}

TIocpLogger::~TIocpLogger() {
  Close();
}

std::string TIocpLogger::FileNameFor(TLogType type, SysClock::time_point when) const {
  LocalTime lt = ToLocal(when);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  std::string name(LogTypePrefix(type));
  if (!name.empty()) name += '-';
  return folder_ + name + date + ".log";
}

void TIocpLogger::AppendLog(std::string_view log, TLogType type, std::string_view crlf) {
  if (closed_.load(std::memory_order_acquire)) return;
  if (type < ltNormal || type > ltException) return;
  if ((filters_.load(std::memory_order_relaxed) & (1u << type)) == 0) return;

  std::string text;
  if (!crlf.empty()) {
    std::string t;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') {
        t += crlf;
        ++i;
      } else if (log[i] == '\n') {
        t += crlf;
      } else {
        t += log[i];
      }
    }
    text = std::move(t);
    log = text;
  }

  SysClock::time_point now = clock_();
  LocalTime lt = ToLocal(now);
  // "HH:NN:SS:ZZZ " by hand: formatting runs for every entry, and snprintf is most of its cost.
  char stamp[13];
  auto two = [&stamp](int at, int v) {
    stamp[at] = static_cast<char>('0' + v / 10);
    stamp[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, lt.hour);
  stamp[2] = ':';
  two(3, lt.minute);
  stamp[5] = ':';
  two(6, lt.second);
  stamp[8] = ':';
  stamp[9] = static_cast<char>('0' + lt.millis / 100);
  two(10, lt.millis % 100);
  stamp[12] = ' ';
  std::string line;
  line.reserve(13 + log.size() + 2);
  line.append(stamp, 13).append(log).append("\r\n");

  if (showConsole_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(consoleLocker_);
    std::fputs(kConsoleColour[type], stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs(kConsoleColour[ltNormal], stdout);
    std::fflush(stdout);
  }

  // A log that cannot be written must never break the routine that logged: the entry is lost and
  // the next entry of this type tries to open the file again.
  try {
    FileStep(line, type, now);
  } catch (const std::exception&) {
  }
}

void TIocpLogger::FileStep(const std::string& line, TLogType type, SysClock::time_point now) {
  std::lock_guard lock(fileLocker_[type]);
  if (closed_.load(std::memory_order_acquire)) return;
  auto& writer = fileWriters_[type];
  if (!writer || writer->FileDay() != ToLocal(now).dayNumber) {
    // Day change: the old writer's destructor flushes all its bytes into the old day's file.
    writer.reset();
    std::filesystem::create_directories(folder_);
    writer = std::make_unique<TCacheFileStream>(FileNameFor(type, now), now, flushInterval_);
  }
  writer->AppendStr(line);
}

void TIocpLogger::FlushAll() {
  for (int t = 0; t < 4; ++t) {
    std::lock_guard lock(fileLocker_[t]);
    if (fileWriters_[t]) fileWriters_[t]->Flush();
  }
}

void TIocpLogger::Close() {
  closed_.store(true, std::memory_order_release);
  for (int t = 0; t < 4; ++t) {
    std::lock_guard lock(fileLocker_[t]);
    fileWriters_[t].reset();
  }
}

// ---------------------------------------------------------------------------------------------
// The process-wide logger

namespace {

std::atomic<std::shared_ptr<TIocpLogger>> g_logger;
std::atomic<bool> g_released{false};
std::mutex g_createMutex;

}  // namespace

std::shared_ptr<TIocpLogger> GlobalLogger() {
  auto logger = g_logger.load();
  if (logger || g_released.load()) return logger;
  std::lock_guard lock(g_createMutex);
  logger = g_logger.load();
  if (!logger && !g_released.load()) {
    logger = std::make_shared<TIocpLogger>(ExeFolder() + ExeName() + ".Log/");
    g_logger.store(logger);
  }
  return logger;
}

void ReleaseGlobalLogger() {
  std::lock_guard lock(g_createMutex);
  g_released.store(true);
  auto logger = g_logger.exchange(nullptr);
  // A call still running holds its own reference; the writers are flushed and closed here so
  // that nothing logged before the release is lost.
  if (logger) logger->Close();
}

void ResetGlobalLogger(std::shared_ptr<TIocpLogger> logger) {
  std::lock_guard lock(g_createMutex);
  auto old = g_logger.exchange(std::move(logger));
  g_released.store(false);
  if (old) old->Close();
}

void WriteLog(std::string_view text, TLogType type) {
  auto logger = GlobalLogger();
  if (!logger) return;
  std::string entry;
  entry.reserve(text.size() + 2);
  entry.append(text).append("\r\n");
  logger->AppendLog(entry, type);
}

}  // namespace tavro
