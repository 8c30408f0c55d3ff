// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Logger.h"

namespace tavro::test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder with a trailing '/'.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// What the process-wide log has written of `type` today, flushed first ("" when nothing).
std::string TodaysLog(LogType type);
// Today's file of `type` in the log folder `folder`, as a logger of that folder names it ("" when
// there is none). Nothing is flushed: for a logger that has gone, or one flushed by the caller.
// `today` is for loggers with a clock of their own.
std::string TodaysLog(
    LogType type, const std::string& folder,
    std::chrono::system_clock::time_point today = std::chrono::system_clock::now());

// Points the process-wide logger at a folder (with its trailing '/'; a temporary one of its own
// when none is given) for the life of the object, and releases it at the end, so that the next
// log call makes the default one again and no test writes into another's folder.
class ScopedLogFolder {
 public:
  ScopedLogFolder();
  explicit ScopedLogFolder(const std::string& folder, LogClock clock = {});
  ~ScopedLogFolder();
  ScopedLogFolder(const ScopedLogFolder&) = delete;
  ScopedLogFolder& operator=(const ScopedLogFolder&) = delete;
  // A new folder from now on (a log file removed while open would swallow what follows).
  void MoveTo(const std::string& folder);
  Logger* operator->() const { return logger_.get(); }
  const std::string& Folder() const { return logger_->Folder(); }
  // What it has written of `type` today, flushed first ("" when nothing).
  std::string Text(LogType type) const;

 private:
  std::unique_ptr<TempDir> ownDir_;
  LogClock clock_;
  std::shared_ptr<Logger> logger_;
};

// Threads of this process whose kernel name is `name` (the station names its worker threads).
int ThreadsNamed(const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command, feeding `input` on its standard input; returns its standard output.
// Throws when the command exits with a non-zero status.
std::string RunCommand(const std::string& command, const std::string& input = {});
// Runs an xdotool command that searches windows and acts on the one found. Alerts open and close
// by themselves, and a window that goes between the search and the act makes xdotool fail with
// BadWindow, so a failure is tried again a few times before it counts.
std::string XdotoolOnWindow(const std::string& args);
std::string SourceDir();
// Waits (polling every 100 ms) until `cond` holds; false when the time-out passes first.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Resident memory of this process in kB.
size_t RssKb();

// Built with a sanitizer: resident memory says nothing then (quarantine, shadow memory).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizer = true;
#else
inline constexpr bool kSanitizer = false;
#endif
std::string BinaryDir();

}  // namespace tavro::test
