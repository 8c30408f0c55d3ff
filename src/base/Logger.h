// The station's log writer: daily UTF-8 files per log type in "<executable name>.Log/" beside the
// executable. A log call never waits for the disk: it appends the finished line to an in-memory
// buffer, and each open file has a flush thread that writes it out about once a second.
#pragma once

#include <sys/types.h>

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

#include "base/Log.h"
#include "base/WorkerThread.h"

namespace tavro {

using LogTypeSets = uint8_t;  // bit n stands for the type of value n
constexpr LogTypeSets kAllLogTypes = 0x0F;

// File-name prefix of a log type: "", "WAR", "ERR", "操作EXP".
std::string_view LogTypePrefix(LogType type);

// Local wall-clock time, injectable so tests can cross midnight at will.
using LogClock = std::function<std::chrono::system_clock::time_point()>;

// Days of log files the station keeps besides today's (SetConfig.ini [log] keepdays); a Logger
// keeps everything until told otherwise (SetKeepDays).
constexpr int kDefaultLogKeepDays = 180;

// Bytes that the writers of one logger may hold before the disk has them: a storm of entries
// faster than the disk must not take the process's memory.
constexpr size_t kLogQueueBudget = size_t{16} << 20;

// What the writers of one logger share: the bytes they hold, their budget, the clock that
// stamps their own notices, and how often the disk refused them.
struct LogQueue {
  explicit LogQueue(size_t byteBudget = kLogQueueBudget, LogClock wallClock = {});
  size_t budget;
  std::atomic<size_t> queued{0};
  LogClock clock;
  std::atomic<uint64_t> diskFailures{0};  // failed writes and file creations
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
  // them. The next flush that writes adds one entry saying how many were dropped.
  size_t Write(const void* buffer, size_t count);
  void AppendStr(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Entries that never reached a file, not yet told of in one.
  struct LostEntries {
    uint64_t dropped = 0;  // refused by the budget
    uint64_t lost = 0;     // refused by the disk
    int error = 0;         // errno of the disk's last refusal
  };
  // Adds entries lost before this file took over (its creation failed, the writer before it could
  // not write them); the first flush that writes tells of them.
  void Owe(const LostEntries& lost);
  // Stops the flush thread after a last flush, as the destructor does; returns what that flush
  // could not tell of.
  LostEntries Stop();
  // Writes what is buffered to the file and commits it to disk; false when nothing was buffered
  // and no notice was owed. A write the disk refuses (full, failing) loses the entries of this
  // flush: they are counted, the file is cut back to its length before, and the first flush that
  // writes again says how many were lost. Each flush tries the disk once. Flushes never overlap.
  bool Flush();

  // Local calendar day (days since the epoch in local time) at which this writer was created.
  int64_t FileDay() const { return fileDay_; }
  const std::string& FileName() const { return fileName_; }
  uint32_t FlushInterval() const { return flushInterval_; }

 private:
  struct Put {
    bool ok;
    int error;    // errno of the failed write
    size_t kept;  // bytes of a failed write that stayed in the file (cutting them failed)
    off_t at;     // where the bytes went; -1 unknown
  };
  void RunLoop();
  void Append(const char* p, size_t count);   // under locker_; counted, never refused
  Put PutAtEnd(const char* p, size_t count);  // under flushLocker_
  Put PutRaw(const char* p, size_t count);    // under flushLocker_
  void WriteNotices();                        // under flushLocker_

  std::unique_ptr<LogQueue> ownQueue_;
  LogQueue* queue_;
  LostEntries owed_;       // under locker_
  bool tornTail_ = false;  // under flushLocker_: the file ends in part of an entry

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
  // CR LF that ends the text (the one Log adds) stays as it is. Never throws: an entry whose
  // file cannot be opened, or that finds the budget full, is lost; the next one tries again. When
  // the disk is full the file is tried again at most once a second, and the entries lost meanwhile
  // are counted and reported in it once it opens.
  void AppendLog(std::string_view log, LogType type, std::string_view crlf = {});

  void SetFilters(LogTypeSets filters) { filters_ = filters; }
  LogTypeSets Filters() const { return filters_; }
  void SetShowConsole(bool on) { showConsole_ = on; }
  bool ShowConsole() const { return showConsole_; }

  // Keeps the day files of the last `days` days besides today's: older ones of the log folder
  // (by the date in their name, local time) are removed now and again at each day change. 0 keeps
  // everything (the default). Only the logger's own day files are touched; one entry says how many
  // were removed. A file that cannot be removed stays.
  void SetKeepDays(int days);
  int KeepDays() const { return keepDays_.load(std::memory_order_relaxed); }

  // Flushes every open file now (used at shutdown and by tests).
  void FlushAll();
  // Stops every writer after a last flush; later entries are dropped.
  void Close();

  const std::string& Folder() const { return folder_; }
  // Bytes its files hold that have not been written yet.
  size_t QueuedBytes() const { return queue_.queued.load(std::memory_order_relaxed); }
  // Writes and file creations the disk refused so far: a full disk costs each writer one write per
  // flush interval, and each file that cannot be created one attempt a second.
  uint64_t DiskFailures() const { return queue_.diskFailures.load(std::memory_order_relaxed); }
  // Name of the file for `type` on the local day of `when`.
  std::string FileNameFor(LogType type, std::chrono::system_clock::time_point when) const;

 private:
  // Returns true when this entry opened the first file of a new day and old files are due to go.
  bool FileStep(const std::string& line, LogType type, std::chrono::system_clock::time_point now,
                int64_t day);
  void RemoveOldFiles(std::chrono::system_clock::time_point now) noexcept;

  // Between two writers of a type: what the last could not tell of, and, when a file could not be
  // created for want of space, since when (it is not tried again before a second has passed).
  struct OpenFailure {
    bool waiting = false;
    uint32_t since = 0;  // SteadyTick() of the failure
    LogFile::LostEntries owed;
  };

  std::string folder_;
  LogClock clock_;
  uint32_t flushInterval_;
  LogQueue queue_;
  std::atomic<LogTypeSets> filters_{kAllLogTypes};
  std::atomic<bool> showConsole_{false};
  std::atomic<bool> closed_{false};
  std::array<std::unique_ptr<LogFile>, 4> fileWriters_;
  std::array<std::mutex, 4> fileLocker_;
  std::array<OpenFailure, 4> openFailures_;  // each under its fileLocker_
  std::atomic<int> keepDays_{0};
  std::atomic<int64_t> prunedDay_{INT64_MIN};  // the local day of the last removal at a day change
  std::mutex consoleLocker_;
};

// The process-wide logger (folder: executable's folder + executable name + ".Log/"), created on
// first use and kept until exit; log calls after its release do nothing.
std::shared_ptr<Logger> GlobalLogger();
// Flushes and releases the process-wide logger; the last step of the station's shutdown.
void ReleaseGlobalLogger();
// Points the process-wide logger somewhere else (tests, tools). Releases the current one.
void ResetGlobalLogger(std::shared_ptr<Logger> logger);

}  // namespace tavro
