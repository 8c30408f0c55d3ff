// A storm of large entries from several threads, faster than any disk: the log writer holds no
// more than its budget, says how many entries it dropped, and gives the memory back afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/HeapReturn.h"
#include "base/Logger.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

long RssKiB() {
  return static_cast<long>(test::RssKb());
}

constexpr size_t kStormEntryBytes = 256 << 10;

struct StormFigures {
  long rssBefore, rssPeak, rssAfter;  // KiB
  size_t maxQueued;
  long attempted[2];  // entries the threads tried to log, normal and error
};

// Runs in a child process of its own, so that what the heap holds is the storm's alone.
StormFigures Storm(const std::string& folder, size_t budget) {
  StormFigures f{};
  KeepHeapReturnable();  // as the station does first
  Logger logger(folder, {}, 200, budget);
  logger.AppendLog("before the storm\r\n", LogType::Normal);
  logger.AppendLog("before the storm\r\n", LogType::Error);
  std::this_thread::sleep_for(500ms);
  f.rssBefore = RssKiB();

  std::atomic<bool> stop{false};
  std::atomic<long> attempted[2]{0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const LogType type = t == 3 ? LogType::Error : LogType::Normal;
      while (!stop.load()) {
        // A new text for every entry, as a request body would be.
        logger.AppendLog(
            "storm " + std::to_string(t) + " " + std::string(kStormEntryBytes, 'x') + "\r\n", type);
        attempted[type == LogType::Error].fetch_add(1);
      }
    });
  }
  // At least 1.5 s, and on until the queue has come within two entries of the budget (so entries
  // are being dropped): in an instrumented build the threads make entries slowly next to the
  // writer.
  const auto start = std::chrono::steady_clock::now();
  auto stormGoesOn = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now < start + 1500ms) return true;
    return f.maxQueued + 2 * kStormEntryBytes < budget && now < start + 30s;
  };
  while (stormGoesOn()) {
    f.maxQueued = std::max(f.maxQueued, logger.QueuedBytes());
    f.rssPeak = std::max(f.rssPeak, RssKiB());
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  for (auto& th : threads) th.join();

  std::this_thread::sleep_for(1500ms);  // quiet: the last flushes, then the idle flush thread
  f.rssAfter = RssKiB();
  f.attempted[0] = attempted[0];
  f.attempted[1] = attempted[1];
  return f;
}

TEST(LogStorm, QueuedBytesStayInTheBudgetDropsAreCountedAndMemoryReturns) {
  // An instrumented build makes its entries too slowly to outrun the writer for long: a smaller
  // budget is filled there all the same.
  constexpr size_t kBudget = test::kSanitizer ? size_t{2} << 20 : size_t{8} << 20;
  test::TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    StormFigures f = Storm(dir.Path(), kBudget);
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  StormFigures f{};
  ssize_t n = read(fds[0], &f, sizeof f);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof f));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_LE(f.maxQueued, kBudget);
  EXPECT_GT(f.maxQueued, kBudget / 2) << "the storm never filled the budget";
  // Back near where it was: the burst's buffers and entries went to the system, but for what the
  // allocator keeps at the top of each storm thread's arena (below its 4 MiB trim threshold).
  // Under a sanitizer resident memory says nothing (quarantine, shadow memory).
  if (!test::kSanitizer) {
    EXPECT_GT(f.rssPeak - f.rssBefore, 16 * 1024) << "the storm took no memory";
    EXPECT_LT(f.rssAfter - f.rssBefore, 12 * 1024)
        << "before " << f.rssBefore << " KiB, peak " << f.rssPeak << " KiB, after " << f.rssAfter
        << " KiB";
  }

  // Every entry attempted is either in its file or counted in a dropped-entries entry of that
  // file, and each such entry is one ordinary entry.
  const std::regex dropped(
      R"(\d\d:\d\d:\d\d:\d\d\d (\d+) entries dropped=TCacheFileStream\.Write=)");
  long droppedTotal = 0;
  for (LogType type : {LogType::Normal, LogType::Error}) {
    SCOPED_TRACE(LogTypePrefix(type));
    const std::string text = test::TodaysLog(type, dir.Path());  // the storm ran today
    long written = 0, lost = 0, notices = 0;
    size_t pos = 3;
    while (pos < text.size()) {
      size_t end = text.find("\r\n\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "torn entry at " << pos;
      std::string line = text.substr(pos, end - pos);
      pos = end + 4;
      std::smatch m;
      if (line.compare(13, 6, "storm ") == 0) {
        ++written;
      } else if (std::regex_match(line, m, dropped)) {
        lost += std::stol(m[1]);
        ++notices;
      }
    }
    EXPECT_GT(notices, 0);
    EXPECT_EQ(written + lost, f.attempted[type == LogType::Error]);
    droppedTotal += lost;
  }
  EXPECT_GT(droppedTotal, 0);
  std::printf(
      "log storm: budget %zu KiB, most queued %zu KiB, RSS before %ld KiB, peak %ld KiB, "
      "after quiet %ld KiB, entries dropped %ld of %ld\n",
      kBudget >> 10, f.maxQueued >> 10, f.rssBefore, f.rssPeak, f.rssAfter, droppedTotal,
      f.attempted[0] + f.attempted[1]);
}

}  // namespace
}  // namespace tavro
