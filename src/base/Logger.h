// The station's log writer: daily UTF-8 files per log type in "<executable name>.Log/" beside the
// executable. A log call never waits for the disk: it appends the finished line to an in-memory
// buffer, and each open file has a flush thread that writes it out about once a second.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/WorkerThread.h"

namespace tavro {

enum LogType { ltNormal = 0, ltWarning = 1, ltError = 2, ltException = 3 };
using LogTypeSets = uint8_t;  // bit n stands for the type of value n
constexpr LogTypeSets kAllLogTypes = 0x0F;

// File-name prefix of a log type: "", "WAR", "ERR", "操作EXP".
std::string_view LogTypePrefix(LogType type);

// Local wall-clock time, injectable so tests can cross midnight at will.
using LogClock = std::function<std::chrono::system_clock::time_point()>;

// Bytes that the writers of one logger may hold before the disk has them: a storm of entries
// faster than the disk must not take the process's memory.
constexpr size_t kLogQueueBudget = size_t{16} << 20;

// What the writers of one logger share: the bytes they hold, their budget, and the clock that
// stamps their own notices.
struct LogQueue {
  explicit LogQueue(size_t byteBudget = kLogQueueBudget, LogClock wallClock = {});
  size_t budget;
  std::atomic<size_t> queued{0};
  LogClock clock;
};

// One open log file with its two buffers and its flush thread.
class LogFile {
 public:
  // Opens or creates the file (mode 0660 less the umask); a new file gets the UTF-8 byte-order
  // mark with its first flush. `queue` is the budget this writer counts against (its own
  // unlimited one when null). Throws std::system_error when the file cannot be created or opened.
  LogFile(const std::string& fileName, std::chrono::system_clock::time_point now,
          uint32_t flushInterval = 1000, LogQueue* queue = nullptr);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the bytes, or returns 0 and counts one dropped entry when the budget has no room for
  // them. The next flush writes one entry saying how many were dropped.
  size_t Write(const void* buffer, size_t count);
  void AppendStr(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Writes what is buffered to the file and commits it to disk; false when nothing was buffered.
  // Flushes never overlap.
  bool Flush();

  // Local calendar day (days since the epoch in local time) at which this writer was created.
  int64_t FileDay() const { return fileDay_; }
  const std::string& FileName() const { return fileName_; }
  uint32_t FlushInterval() const { return flushInterval_; }

 private:
  void RunLoop();
  void Append(const char* p, size_t count);  // under locker_; counted, never refused

  std::unique_ptr<LogQueue> ownQueue_;
  LogQueue* queue_;
  uint64_t dropped_ = 0;  // under locker_

  std::string fileName_;
  int fd_ = -1;
  int64_t fileDay_;
  uint32_t flushInterval_;
  std::mutex locker_;       // guards the active buffer and the swap
  std::mutex flushLocker_;  // keeps two flushes of this file from overlapping
  std::vector<char> cacheA_, cacheB_;
  std::vector<char>* cache_;  // the buffer receiving new bytes
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool terminated_ = false;
  WorkerThread thread_;  // the flush thread, started last in the constructor
};

class Logger {
 public:
  // `folder` is the log folder with its trailing '/'; `clock` gives local wall-clock time;
  // `budget` bounds the bytes all its files hold before they are written.
  Logger(std::string folder, LogClock clock = {}, uint32_t flushInterval = 1000,
         size_t budget = kLogQueueBudget);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends one entry: time ("HH:NN:SS:ZZZ"), a space, the text and CR LF. A non-empty `crlf`
  // replaces every line break of the text first. Control characters of the text but tab are
  // written escaped ("\r", "\n", "\xNN"), so that no text can make a line of its own; only a
  // CR LF that ends the text (the one WriteLog adds) stays as it is. Never throws: an entry whose
  // file cannot be opened, or that finds the budget full, is lost; the next one tries again.
  void AppendLog(std::string_view log, LogType type, std::string_view crlf = {});

  void SetFilters(LogTypeSets filters) { filters_ = filters; }
  LogTypeSets Filters() const { return filters_; }
  void SetShowConsole(bool on) { showConsole_ = on; }
  bool ShowConsole() const { return showConsole_; }

  // Flushes every open file now (used at shutdown and by tests).
  void FlushAll();
  // Stops every writer after a last flush; later entries are dropped.
  void Close();

  const std::string& Folder() const { return folder_; }
  // Bytes its files hold that have not been written yet.
  size_t QueuedBytes() const { return queue_.queued.load(std::memory_order_relaxed); }
  // Name of the file for `type` on the local day of `when`.
  std::string FileNameFor(LogType type, std::chrono::system_clock::time_point when) const;

 private:
  void FileStep(const std::string& line, LogType type, std::chrono::system_clock::time_point now);

  std::string folder_;
  LogClock clock_;
  uint32_t flushInterval_;
  LogQueue queue_;
  std::atomic<LogTypeSets> filters_{kAllLogTypes};
  std::atomic<bool> showConsole_{false};
  std::atomic<bool> closed_{false};
  std::array<std::unique_ptr<LogFile>, 4> fileWriters_;
  std::array<std::mutex, 4> fileLocker_;
  std::mutex consoleLocker_;
};

// The process-wide logger (folder: executable's folder + executable name + ".Log/"), created on
// first use and kept until exit; log calls after its release do nothing.
std::shared_ptr<Logger> GlobalLogger();
// Flushes and releases the process-wide logger; the last step of the station's shutdown.
void ReleaseGlobalLogger();
// Points the process-wide logger somewhere else (tests, tools). Releases the current one.
void ResetGlobalLogger(std::shared_ptr<Logger> logger);

// The global log call of every part. `text` is UTF-8; CR LF is appended, so each entry is followed
// by an empty line in the file.
void WriteLog(std::string_view text, LogType type);

}  // namespace tavro
