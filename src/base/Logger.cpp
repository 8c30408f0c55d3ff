#include "base/Logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/ExeFolder.h"
#include "base/Tick.h"

namespace tavro {

// The routine tags of the logger's own entries.
constexpr std::string_view kKeepDaysTag = "Logger.KeepDays";
constexpr std::string_view kWriteTag = "TCacheFileStream.Write";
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

// "HH:NN:SS:ZZZ " by hand: formatting runs for every entry, and snprintf is most of its cost.
void AppendStamp(std::string& line, const LocalTime& lt) {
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
  line.append(stamp, 13);
}

constexpr bool IsControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Appends `text` with its control characters escaped; plain runs are copied whole.
void AppendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    // Eight bytes at a time while none is below 0x20 or DEL (tab included: it takes the slow
    // step), so the common entry costs a few instructions per word.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      uint64_t below = (w - kOnes * 0x20) & ~w;
      uint64_t x = w ^ (kOnes * 0x7F);
      uint64_t del = (x - kOnes) & ~x;
      if ((below | del) & kHigh) break;
      p += 8;
    }
    while (p < end && !IsControl(static_cast<unsigned char>(*p))) ++p;
    line.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c == '\r') {
      line.append("\\r", 2);
    } else if (c == '\n') {
      line.append("\\n", 2);
    } else {
      const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      line.append(esc, 4);
    }
  }
}

// A buffer that a burst made larger than this is given back after its flush; below it the
// buffers keep their memory, so steady logging does not allocate.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;

// Set after a burst; the next flush thread that finds nothing to write hands the freed memory
// back to the system, once.
std::atomic<bool> g_trimDue{false};

// Console colours of the four types, as ANSI codes (light grey, yellow, light red, light magenta).
constexpr const char* kConsoleColour[4] = {"\033[37m", "\033[93m", "\033[91m", "\033[95m"};

constexpr char kMark[] = "\xEF\xBB\xBF";  // UTF-8 byte-order mark that starts a new file

constexpr bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

bool IsDiskFull(const std::error_code& code) {
  return (code.category() == std::generic_category() ||
          code.category() == std::system_category()) &&
         IsDiskFull(code.value());
}

// Entries of a flush buffer whose last byte lies at or after `from`. Every entry ends in CR LF
// (its empty line, another CR LF, may follow) and its text holds no line break of its own, so an
// entry ends at each LF that no CR follows.
uint64_t EntriesEndingFrom(const char* p, size_t count, size_t from) {
  uint64_t entries = 0;
  const char* end = p + count;
  for (const char* q = p + from; q < end; ++q) {
    q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
    if (!q) break;
    if (q > p && q[-1] == '\r' && (q + 1 == end || q[1] != '\r')) ++entries;
  }
  return entries;
}

}  // namespace

std::string_view LogTypePrefix(LogType type) {
  switch (type) {
    case LogType::Normal:
      return "";
    case LogType::Warning:
      return "WAR";
    case LogType::Error:
      return "ERR";
    case LogType::Exception:
      return "操作EXP";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// LogQueue

LogQueue::LogQueue(size_t byteBudget, LogClock wallClock)
    : budget(byteBudget), clock(std::move(wallClock)) {
  if (!clock) clock = [] { return SysClock::now(); };
}

// ---------------------------------------------------------------------------------------------
// LogFile

LogFile::LogFile(const std::string& fileName, SysClock::time_point now, uint32_t flushInterval,
                 LogQueue* queue)
    : ownQueue_(queue ? nullptr : std::make_unique<LogQueue>(SIZE_MAX)),
      queue_(queue ? queue : ownQueue_.get()),
      fileName_(fileName),
      fileDay_(ToLocal(now).dayNumber),
      flushInterval_(flushInterval) {
  bool prefixMark = false;
  // The group's too: a second cashier account of the station's group appends to the same day.
  fd_ = open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd_ >= 0) {
    prefixMark = true;
  } else if (errno == EEXIST) {
    fd_ = open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + fileName);
  }
  cache_ = &cacheA_;
  if (prefixMark) {
    std::lock_guard lock(locker_);
    Append(kMark, 3);
  }
  thread_ = WorkerThread("tavro-log", [this] {
    // Nothing may leave this thread for WorkerThread to log: it would go back into this logger,
    // whose file lock the call waiting for this thread to end (a day change) may hold.
    try {
      RunLoop();
    } catch (...) {
    }
  });
}

LogFile::~LogFile() {
  Stop();
  close(fd_);
  // Bytes still held (a failed last write) no longer count against the budget.
  queue_->queued.fetch_sub(cacheA_.size() + cacheB_.size(), std::memory_order_relaxed);
}

void LogFile::Append(const char* p, size_t count) {
  queue_->queued.fetch_add(count, std::memory_order_relaxed);
  cache_->insert(cache_->end(), p, p + count);
}

size_t LogFile::Write(const void* buffer, size_t count) {
  std::lock_guard lock(locker_);
  size_t queued = queue_->queued.load(std::memory_order_relaxed);
  do {
    if (count > queue_->budget - std::min(queued, queue_->budget)) {
      ++owed_.dropped;
      return 0;
    }
  } while (
      !queue_->queued.compare_exchange_weak(queued, queued + count, std::memory_order_relaxed));
  const char* p = static_cast<const char*>(buffer);
  cache_->insert(cache_->end(), p, p + count);
  return count;
}

void LogFile::Owe(const LostEntries& lost) {
  std::lock_guard lock(locker_);
  owed_.dropped += lost.dropped;
  owed_.lost += lost.lost;
  if (lost.lost > 0) owed_.error = lost.error;
}

LogFile::LostEntries LogFile::Stop() {
  {
    std::lock_guard lock(stopMutex_);
    terminated_ = true;
  }
  stopCv_.notify_all();
  thread_.Join();
  std::lock_guard lock(locker_);
  return owed_;
}

LogFile::Put LogFile::PutRaw(const char* p, size_t count) {
  // Another account's station may append to the same file: always at its current end.
  const off_t at = lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : ENOSPC;
    // A write cut short by a full disk leaves part of an entry: cut it off again, so that the
    // file holds whole entries only.
    if (done == 0 || (at >= 0 && ftruncate(fd_, at) == 0)) return {false, error, 0, at};
    tornTail_ = true;
    return {false, error, done, at};
  }
  fdatasync(fd_);
  return {true, 0, 0, at};
}

LogFile::Put LogFile::PutAtEnd(const char* p, size_t count) {
  if (tornTail_) {
    // Part of an entry stayed that could not be cut off: what follows starts on a line of its own.
    Put sep = PutRaw("\r\n\r\n", 4);
    if (!sep.ok) return {false, sep.error, 0, -1};
    tornTail_ = false;
  }
  return PutRaw(p, count);
}

bool LogFile::Flush() {
  std::lock_guard flushing(flushLocker_);
  std::vector<char>* full;
  {
    std::lock_guard lock(locker_);
    if (cache_->empty() && owed_.dropped == 0 && owed_.lost == 0) return false;
    full = cache_;
    cache_ = (cache_ == &cacheA_) ? &cacheB_ : &cacheA_;
    cache_->clear();
  }
  // The disk write runs outside the buffer lock so that loggers keep appending meanwhile.
  bool writing = true;
  if (!full->empty()) {
    const Put put = PutAtEnd(full->data(), full->size());
    writing = put.ok;
    if (!put.ok) {
      // The disk refused this flush: its entries are lost, counted, and told of once it takes
      // bytes again. The next try is the next flush's, a flush interval later.
      const uint64_t lost = EntriesEndingFrom(full->data(), full->size(), put.kept);
      const bool markLost = put.kept == 0 && put.at == 0 && full->size() >= 3 &&
                            std::memcmp(full->data(), kMark, 3) == 0;
      queue_->diskFailures.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(locker_);
      owed_.lost += lost;
      owed_.error = put.error;
      if (markLost) {  // a new file's first bytes: its mark still has to come first
        queue_->queued.fetch_add(3, std::memory_order_relaxed);
        cache_->insert(cache_->begin(), kMark, kMark + 3);
      }
    }
  }
  const size_t written = full->size();
  full->clear();  // keeps its capacity: steady logging stops allocating
  if (full->capacity() > kKeptBufferBytes) {
    std::vector<char>().swap(*full);
    g_trimDue.store(true, std::memory_order_relaxed);
  }
  queue_->queued.fetch_sub(written, std::memory_order_relaxed);

  // Room is back: entries tell how many were lost while there was none.
  if (writing) WriteNotices();
  return true;
}

void LogFile::WriteNotices() {
  LostEntries owed;
  {
    std::lock_guard lock(locker_);
    owed = owed_;
  }
  const uint64_t dropped = owed.dropped, lost = owed.lost;
  if (dropped == 0 && lost == 0) return;
  const LocalTime now = ToLocal(queue_->clock());
  std::string text;
  if (dropped > 0) {
    AppendStamp(text, now);
    text.append(TaggedLogText(kWriteTag, std::to_string(dropped) + " entries dropped"))
        .append("\r\n\r\n");
  }
  if (lost > 0) {
    AppendStamp(text, now);
    text
        .append(TaggedLogText(
            kWriteTag, std::to_string(lost) +
                           (IsDiskFull(owed.error) ? " entries lost: the disk was full ("
                                                   : " entries lost: the disk write failed (") +
                           std::generic_category().message(owed.error) + "), writing works again"))
        .append("\r\n\r\n");
  }
  // Written at once rather than queued: the counts stay until the disk has taken the notice.
  if (!PutAtEnd(text.data(), text.size()).ok) {
    queue_->diskFailures.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(locker_);
  owed_.dropped -= dropped;
  owed_.lost -= lost;
  if (dropped > 0) g_trimDue.store(true, std::memory_order_relaxed);
}

namespace {

// A flush that fails loses its bytes, as a failed disk write does, and the next one goes on; the
// failure is not logged (see the constructor).
template <typename F>
void Quietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

void LogFile::RunLoop() {
  uint32_t start = SteadyTick();
  std::unique_lock lock(stopMutex_);
  while (!terminated_) {
    uint32_t elapsed = TickDiff(start, SteadyTick());
    if (elapsed < flushInterval_) {
      stopCv_.wait_for(
          lock, std::chrono::milliseconds(std::min<uint32_t>(100, flushInterval_ - elapsed)));
      continue;
    }
    lock.unlock();
    // Idle after a burst: the memory the burst took goes back to the system (glibc keeps freed
    // heap otherwise), once per burst rather than on every quiet second.
    Quietly([this] {
      if (!Flush() && g_trimDue.exchange(false, std::memory_order_relaxed)) malloc_trim(0);
    });
    start = SteadyTick();
    lock.lock();
  }
  lock.unlock();
  Quietly([this] { Flush(); });  // with the notices it owes, if the disk takes them
}

// ---------------------------------------------------------------------------------------------
// Logger

Logger::Logger(std::string folder, LogClock clock, uint32_t flushInterval, size_t budget)
    : folder_(std::move(folder)),
      clock_(clock ? std::move(clock) : [] { return SysClock::now(); }),
      flushInterval_(flushInterval),
      queue_(budget, clock_) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

Logger::~Logger() {
  Close();
}

namespace {

// The local day (days since the epoch) in the name of one of the logger's day files:
// "YYYY-MM-DD.log" behind a type's prefix and '-'; nothing for any other name.
std::optional<int64_t> DayOfLogFile(std::string_view name) {
  for (LogType type : {LogType::Normal, LogType::Warning, LogType::Error, LogType::Exception}) {
    std::string_view date = name;
    const std::string_view prefix = LogTypePrefix(type);
    if (!prefix.empty()) {
      if (!date.starts_with(prefix) || date.substr(prefix.size(), 1) != "-") continue;
      date.remove_prefix(prefix.size() + 1);
    }
    if (date.size() != 14 || date[4] != '-' || date[7] != '-' || !date.ends_with(".log")) continue;
    int parts[3] = {0, 0, 0};
    const size_t at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
    bool digits = true;
    for (int i = 0; i < 3; ++i) {
      for (size_t k = at[i]; k < at[i] + len[i]; ++k) {
        digits = digits && date[k] >= '0' && date[k] <= '9';
        parts[i] = parts[i] * 10 + (date[k] - '0');
      }
    }
    if (!digits) continue;
    const std::chrono::year_month_day ymd{std::chrono::year{parts[0]},
                                          std::chrono::month{static_cast<unsigned>(parts[1])},
                                          std::chrono::day{static_cast<unsigned>(parts[2])}};
    if (!ymd.ok()) continue;
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
  }
  return std::nullopt;
}

// Removes the folder's day files dated before `firstKept`; returns how many went. Entries are
// looked at, never followed: a directory or a link that bears a day file's name stays.
size_t RemoveDayFilesBefore(const std::string& folder, int64_t firstKept) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
  if (!dir) {
    close(fd);
    return 0;
  }
  std::vector<std::string> old;  // removed after the listing, which removals would disturb
  while (const dirent* entry = readdir(dir.get())) {
    const auto day = DayOfLogFile(entry->d_name);
    if (!day || *day >= firstKept) continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      old.emplace_back(entry->d_name);
    }
  }
  size_t removed = 0;
  // unlinkat without AT_REMOVEDIR removes no directory, and a link put there meanwhile is removed
  // itself, never what it points to.
  for (const std::string& name : old) removed += unlinkat(dirfd(dir.get()), name.c_str(), 0) == 0;
  return removed;
}

// A file that cannot be created for want of space is not tried again sooner than this.
constexpr uint32_t kOpenRetryMs = 1000;

}  // namespace

void Logger::SetKeepDays(int days) {
  keepDays_.store(std::max(days, 0), std::memory_order_relaxed);
  const SysClock::time_point now = clock_();
  prunedDay_.store(ToLocal(now).dayNumber, std::memory_order_relaxed);
  RemoveOldFiles(now);
}

void Logger::RemoveOldFiles(SysClock::time_point now) noexcept {
  const int days = keepDays_.load(std::memory_order_relaxed);
  if (days <= 0) return;
  // Runs under none of the logger's locks (it logs its result), and a failure only leaves files.
  try {
    const size_t removed = RemoveDayFilesBefore(folder_, ToLocal(now).dayNumber - days);
    if (removed > 0) {
      AppendLog(TaggedLogText(kKeepDaysTag, std::to_string(removed) + " log files older than " +
                                                std::to_string(days) + " days removed") +
                    "\r\n",
                LogType::Normal);
    }
  } catch (...) {
  }
}

std::string Logger::FileNameFor(LogType type, SysClock::time_point when) const {
  LocalTime lt = ToLocal(when);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  std::string name(LogTypePrefix(type));
  if (!name.empty()) name += '-';
  return folder_ + name + date + ".log";
}

void Logger::AppendLog(std::string_view log, LogType type, std::string_view crlf) {
  if (closed_.load(std::memory_order_acquire)) return;
  const auto index = static_cast<unsigned>(type);
  if (index > static_cast<unsigned>(LogType::Exception)) return;
  if ((filters_.load(std::memory_order_relaxed) & (1u << index)) == 0) return;

  // The CR LF that ends the text (Log's) makes the empty line after the entry; everything
  // before it is the entry's own text, whose control characters are escaped.
  std::string_view tail = "\r\n";
  if (log.size() >= 2 && log.substr(log.size() - 2) == "\r\n") {
    log.remove_suffix(2);
    tail = "\r\n\r\n";
  }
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
  const LocalTime local = ToLocal(now);
  std::string line;
  line.reserve(13 + log.size() + tail.size());
  AppendStamp(line, local);
  AppendEscaped(line, log);
  line.append(tail);

  if (showConsole_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(consoleLocker_);
    std::fputs(kConsoleColour[index], stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs(kConsoleColour[0], stdout);
    std::fflush(stdout);
  }

  // A log that cannot be written must never break the routine that logged: the entry is lost and
  // the next entry of this type tries to open the file again.
  bool newDay = false;
  try {
    newDay = FileStep(line, type, now, local.dayNumber);
  } catch (const std::exception&) {
  }
  // Outside the file lock: the removal takes the disk's time and logs what it removed.
  if (newDay) RemoveOldFiles(now);
}

bool Logger::FileStep(const std::string& line, LogType type, SysClock::time_point now,
                      int64_t day) {
  const auto index = static_cast<size_t>(type);
  std::lock_guard lock(fileLocker_[index]);
  if (closed_.load(std::memory_order_acquire)) return false;
  auto& writer = fileWriters_[index];
  if (writer && writer->FileDay() == day) {
    writer->AppendStr(line);
    return false;
  }
  OpenFailure& state = openFailures_[index];
  if (state.waiting && TickDiff(state.since, SteadyTick()) < kOpenRetryMs) {
    ++state.owed.lost;  // a full disk: open() is not asked again for every entry
    return false;
  }
  // The first file of a day (once for all types) is the time to remove the oldest.
  const bool newDay = keepDays_.load(std::memory_order_relaxed) > 0 &&
                      prunedDay_.exchange(day, std::memory_order_relaxed) != day;
  if (writer) {
    // Day change: the old writer's last flush writes all its bytes into the old day's file; what
    // it could not tell of is told in the new one.
    const LogFile::LostEntries left = writer->Stop();
    writer.reset();
    state.owed.dropped += left.dropped;
    state.owed.lost += left.lost;
    if (left.lost > 0) state.owed.error = left.error;
  }
  try {
    std::filesystem::create_directories(folder_);
    writer = std::make_unique<LogFile>(FileNameFor(type, now), now, flushInterval_, &queue_);
  } catch (const std::system_error& e) {
    // Any other failure loses this entry only (a folder that is not there yet, no access).
    state.waiting = IsDiskFull(e.code());
    if (!state.waiting) return newDay;
    queue_.diskFailures.fetch_add(1, std::memory_order_relaxed);
    state.since = SteadyTick();
    state.owed.error = e.code().value();
    ++state.owed.lost;
    return newDay;
  }
  if (state.owed.dropped > 0 || state.owed.lost > 0) writer->Owe(state.owed);
  state = {};
  writer->AppendStr(line);
  return newDay;
}

void Logger::FlushAll() {
  for (int t = 0; t < 4; ++t) {
    std::lock_guard lock(fileLocker_[t]);
    if (fileWriters_[t]) fileWriters_[t]->Flush();
  }
}

void Logger::Close() {
  closed_.store(true, std::memory_order_release);
  for (int t = 0; t < 4; ++t) {
    std::lock_guard lock(fileLocker_[t]);
    fileWriters_[t].reset();
  }
}

// ---------------------------------------------------------------------------------------------
// The process-wide logger

namespace {

std::atomic<std::shared_ptr<Logger>> g_logger;
std::atomic<bool> g_released{false};
std::mutex g_createMutex;

}  // namespace

std::shared_ptr<Logger> GlobalLogger() {
  auto logger = g_logger.load();
  if (logger || g_released.load()) return logger;
  std::lock_guard lock(g_createMutex);
  logger = g_logger.load();
  if (!logger && !g_released.load()) {
    logger = std::make_shared<Logger>(ExeFolder() + ExeName() + ".Log/");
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

void ResetGlobalLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_createMutex);
  auto old = g_logger.exchange(std::move(logger));
  g_released.store(false);
  if (old) old->Close();
}

std::string TaggedLogText(std::string_view tag, std::string_view text) {
  std::string entry;
  entry.reserve(text.size() + tag.size() + 4);  // room for the CR LF that Log adds
  entry.append(text);
  if (!tag.empty()) entry.append("=").append(tag).append("=");
  return entry;
}

// CR LF is appended, so each entry is followed by an empty line in the file.
void Log(LogType type, std::string_view tag, std::string_view text) {
  auto logger = GlobalLogger();
  if (!logger) return;
  std::string entry = TaggedLogText(tag, text);
  entry.append("\r\n");
  logger->AppendLog(entry, type);
}

}  // namespace tavro
