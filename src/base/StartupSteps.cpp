#include "base/StartupSteps.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tavro {
namespace {

// The count the summary reads are kept to: a step list that grows past it is a fault, and the
// entry stays one line.
constexpr size_t kMaxSteps = 32;

long long Ms(StartupSteps::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::optional<std::chrono::milliseconds> TimeSinceProcessStart() {
  // Field 22 of /proc/self/stat is the start time in clock ticks since boot; the command name
  // (field 2) may hold spaces and brackets, so fields are counted from its closing bracket.
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long startTicks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) startTicks = std::stoull(field);
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (startTicks == 0 || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return std::nullopt;
  const long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  const long long startMs = static_cast<long long>(startTicks * 1000 / ticksPerSecond);
  if (nowMs < startMs) return std::nullopt;
  return std::chrono::milliseconds(nowMs - startMs);
}

StartupSteps::StartupSteps() : StartupSteps(Clock::now(), TimeSinceProcessStart()) {}

StartupSteps::StartupSteps(Clock::time_point start,
                           std::optional<std::chrono::milliseconds> beforeStart)
    : start_(start), last_(start), beforeStart_(beforeStart) {}

void StartupSteps::StepEnded(std::string_view name, Clock::time_point at) {
  if (steps_.size() < kMaxSteps) steps_.push_back({std::string(name), at - last_});
  last_ = at;
}

void StartupSteps::RanBeside(std::string_view name, Clock::duration took) {
  if (beside_.size() < kMaxSteps) beside_.push_back({std::string(name), took});
}

std::string StartupSteps::Summary() const {
  std::string text = "启动用时：";
  bool first = true;
  auto add = [&](const std::string& name, long long ms) {
    if (!first) text += "，";
    first = false;
    text += name + " " + std::to_string(ms) + " ms";
  };
  if (beforeStart_) add("程序载入", beforeStart_->count());
  for (const Step& step : steps_) add(step.name, Ms(step.took));
  Clock::time_point end = last_;
  if (pageLoadStart_ && pageLoadEnd_) {
    // The step the load was started after: the load runs beside the steps that follow it.
    std::string after;
    Clock::time_point stepEnd = start_;
    for (const Step& step : steps_) {
      stepEnd += step.took;
      if (stepEnd <= *pageLoadStart_) after = step.name;
    }
    text += "；页面首次载入 " + std::to_string(Ms(*pageLoadEnd_ - *pageLoadStart_)) + " ms";
    if (!after.empty()) text += "（“" + after + "”之后开始，与其后各步同时进行）";
    end = std::max(end, *pageLoadEnd_);
  }
  for (const Step& step : beside_)
    text += "；" + step.name + " " + std::to_string(Ms(step.took)) + " ms（另一线程，同时进行）";
  long long total = Ms(end - start_) + (beforeStart_ ? beforeStart_->count() : 0);
  text += "；共 " + std::to_string(total) + " ms";
  return text;
}

}  // namespace tavro
