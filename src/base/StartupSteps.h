// How long each step of the station's start took, for one log entry once the page has loaded:
// slow starts at a café can then be told apart (the program's own loading, the window, the
// browser, the payment store, the page's first load) without a profiler. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class StartupSteps {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts counting now; the time the process took before that is read from the system (none
  // when it cannot be read).
  StartupSteps();
  // For tests: counting from `start`, with `beforeStart` spent before it.
  StartupSteps(Clock::time_point start, std::optional<std::chrono::milliseconds> beforeStart);

  // The step `name` ended now; it began where the step before it ended.
  void StepEnded(std::string_view name, Clock::time_point at = Clock::now());
  // `name` ran on another thread, beside the steps, and took `took`.
  void RanBeside(std::string_view name, Clock::duration took);
  // The page's first load was started now, and ended now; it runs beside the steps.
  void PageLoadStarted(Clock::time_point at = Clock::now()) { pageLoadStart_ = at; }
  void PageLoadEnded(Clock::time_point at = Clock::now()) { pageLoadEnd_ = at; }

  // "启动用时：程序载入 40 ms，设置 3 ms，…；页面首次载入 650 ms（“浏览器”之后开始，与其后各步同时
  // 进行）；共 700 ms": the total runs from the process start (from counting's start when that is
  // not known, and then without the first figure) to the later of the last step and the load.
  std::string Summary() const;

 private:
  struct Step {
    std::string name;
    Clock::duration took;
  };
  Clock::time_point start_;
  Clock::time_point last_;
  std::optional<std::chrono::milliseconds> beforeStart_;
  std::vector<Step> steps_;
  std::vector<Step> beside_;
  std::optional<Clock::time_point> pageLoadStart_, pageLoadEnd_;
};

// Milliseconds from this process's start (as the kernel records it) to now, or nothing.
std::optional<std::chrono::milliseconds> TimeSinceProcessStart();

}  // namespace tavro
