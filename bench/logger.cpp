// The log call's cost to the caller, from 1 and 4 threads, next to spdlog's asynchronous daily file
// logger writing the same lines in the same run.
#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigure.h"
#include "base/Logger.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kEntries = 200000;  // per thread
const std::string kText =
    "=GetTopAddMoneyMessage= {\"Cmd\":1,\"je\":\"12.50\",\"MessageId\":\"m-123\"}";

struct Result {
  double entriesPerSec;
  double p99ns;
};

// Runs `log(i)` kEntries times on each of `threads` threads; returns the callers' throughput
// (all calls returned) and, when `sample` is set, the 99th percentile of one call's cost.
Result Run(int threads, bool sample, const std::function<void(int)>& log) {
  std::vector<std::vector<uint32_t>> costs(threads);
  std::vector<std::thread> pool;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto& c = costs[t];
      if (sample) c.reserve(kEntries);
      for (int i = 0; i < kEntries; ++i) {
        if (sample) {
          auto a = Clock::now();
          log(i);
          c.push_back(static_cast<uint32_t>((Clock::now() - a).count()));
        } else {
          log(i);
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double p99 = 0;
  if (sample) {
    std::vector<uint32_t> all;
    for (auto& c : costs) all.insert(all.end(), c.begin(), c.end());
    std::nth_element(all.begin(), all.begin() + all.size() * 99 / 100, all.end());
    p99 = all[all.size() * 99 / 100];
  }
  return {threads * kEntries / secs, p99};
}

Result Ours(int threads, bool sample, const fs::path& dir) {
  // A budget above the run's output: every entry is kept, as spdlog's blocking queue keeps all,
  // rather than dropped (cheaper) once the disk falls behind.
  ResetGlobalLogger(
      std::make_shared<Logger>(dir.string() + "/ours/", LogClock{}, 1000, size_t{1} << 30));
  Result r = Run(threads, sample, [](int) { LogInfo(tavro::kNoTag, kText); });
  ReleaseGlobalLogger();  // flushes and closes outside the timed part, like spdlog's drop below
  return r;
}

Result Spdlog(int threads, bool sample, const fs::path& dir) {
  // Blocking when its queue is full: like ours, it loses no entry.
  spdlog::init_thread_pool(8192, 1);
  auto logger = spdlog::create_async<spdlog::sinks::daily_file_sink_mt>(
      "bench", (dir / "spd" / "log.log").string(), 0, 0);
  logger->set_pattern("%H:%M:%S:%e %v", spdlog::pattern_time_type::local);
  Result r = Run(threads, sample, [&](int) { logger->info("{}\r\n", kText); });
  spdlog::drop_all();
  spdlog::shutdown();
  return r;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("tavro-bench-log-" + std::to_string(getpid()));
  fs::create_directories(dir / "spd");
  double worst = 1e9;
  for (int threads : {1, 4}) {
    Result ours{0, 0}, ref{0, 0};
    for (int round = 0; round < 3; ++round) {  // best of three, interleaved
      ours.entriesPerSec = std::max(ours.entriesPerSec, Ours(threads, false, dir).entriesPerSec);
      ref.entriesPerSec = std::max(ref.entriesPerSec, Spdlog(threads, false, dir).entriesPerSec);
    }
    ours.p99ns = Ours(threads, true, dir).p99ns;
    ref.p99ns = Spdlog(threads, true, dir).p99ns;
    std::printf(
        "%d thread(s): Log      %10.0f entries/s, p99 %6.0f ns per call | spdlog async daily "
        "%10.0f entries/s, p99 %6.0f ns | ratio %.2f\n",
        threads, ours.entriesPerSec, ours.p99ns, ref.entriesPerSec, ref.p99ns,
        ours.entriesPerSec / ref.entriesPerSec);
    worst = std::min(worst, ours.entriesPerSec / ref.entriesPerSec);
    tavro::bench::PrintFigure(threads == 1 ? "logger.1thread" : "logger.4threads",
                              ours.entriesPerSec, "entries/s",
                              tavro::bench::Ref(ref.entriesPerSec, "entries/s", "spdlog async"),
                              ours.entriesPerSec / ref.entriesPerSec);
  }
  fs::remove_all(dir);
  std::printf(
      "logger: ratio %.2f (reference: spdlog async daily file logger, worse of 1 and 4 "
      "threads)\n",
      worst);
  return 0;
}
