// Child processes that speak JSON lines: lines go to the standard input, JSON output lines are
// collected as they arrive. SimProcess runs the billing-server simulator (build/tavro-billing-sim)
// on a loopback port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Json.h"

namespace tavro::test {

class LineProcess {
 public:
  // Starts argv[0] (a path) with the arguments, in folder `cwd` when not empty.
  explicit LineProcess(const std::vector<std::string>& argv, const std::string& cwd = {});
  virtual ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  // Writes one input line (a notification or a "!" command).
  void Send(const std::string& line);
  // Waits for the first output line at or after index `from` that matches; nullopt on time-out.
  // `index` receives the matching line's index.
  std::optional<Json> WaitFor(const std::function<bool(const Json&)>& match, size_t from = 0,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10),
                              size_t* index = nullptr);
  // Every output line so far.
  std::vector<Json> Lines();
  size_t LineCount();
  // Sends `sig` and waits (at most 5 s, then SIGKILL); returns the exit status, or 128 + the
  // signal that ended it, or -1 when it had ended already.
  int Stop(int sig = 15);

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool eof_ = false;
  std::thread reader_;
};

class SimProcess : public LineProcess {
 public:
  // Starts the simulator with extra arguments; port 0 picks a free port.
  explicit SimProcess(int port = 0, std::vector<std::string> args = {});
  int Port() const { return port_; }

 private:
  int port_ = 0;
};

// Matchers for the simulator's lines.
std::function<bool(const Json&)> IsEvent(const std::string& event, int station = 0);
std::function<bool(const Json&)> IsFrame(uint32_t msgId, int station = 0);

}  // namespace tavro::test
