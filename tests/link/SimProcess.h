// Runs the billing-server simulator (build/tavro-billing-sim) as a child process on a loopback
// port: lines go to its standard input, its JSON output lines are collected as they arrive.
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

class SimProcess {
 public:
  // Starts the simulator with extra arguments; port 0 picks a free port.
  explicit SimProcess(int port = 0, std::vector<std::string> args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int Port() const { return port_; }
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
  // Ends the simulator (SIGTERM) and waits for it.
  void Stop();

 private:
  void ReadLoop();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool eof_ = false;
  std::thread reader_;
};

// Matchers for the simulator's lines.
std::function<bool(const Json&)> IsEvent(const std::string& event, int station = 0);
std::function<bool(const Json&)> IsFrame(uint32_t msgId, int station = 0);

}  // namespace tavro::test
