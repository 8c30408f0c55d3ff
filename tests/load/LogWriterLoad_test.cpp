// The log writer under load: 8 threads × 100,000 entries while the clock crosses midnight. Every
// entry lands exactly once, whole, in the file of its day, and each thread's entries keep their
// order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"

namespace tavro {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tmv{};
  tmv.tm_year = y - 1900;
  tmv.tm_mon = mo - 1;
  tmv.tm_mday = d;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = s;
  tmv.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tmv));
}

TEST(LogWriterLoad, EightThreadsAcrossADayChangeLoseAndInterleaveNothing) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 100000;
  test::TempDir dir;
  // Each read of the clock moves it 10 µs on: the 800,000 entries span 8 s around midnight.
  const Clock::time_point start = Local(2024, 5, 1, 23, 59, 56);
  std::atomic<int64_t> reads{0};
  {
    // A budget above the 60 MB the threads write: every entry must land (LogStorm tests the
    // budget).
    Logger logger(
        dir.Path(), [&] { return start + std::chrono::microseconds(10 * reads.fetch_add(1)); },
        1000, size_t{256} << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        // Long enough that a torn write would show; the line break is the logger's.
        const std::string pad(40, static_cast<char>('a' + t));
        for (int i = 0; i < kEntries; ++i)
          logger.AppendLog("T" + std::to_string(t) + " " + std::to_string(i) + " " + pad + "\r\n",
                           LogType::Normal);
      });
    }
    for (auto& th : threads) th.join();
  }  // destruction flushes

  std::vector<int> next(kThreads, 0);  // the entry each thread must show next
  int lines = 0;
  for (const char* name : {"2024-05-01.log", "2024-05-02.log"}) {
    SCOPED_TRACE(name);
    std::string text = test::ReadFile(dir / name);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    size_t pos = 3;
    bool secondDay = std::string(name) == "2024-05-02.log";
    while (pos < text.size()) {
      size_t end = text.find("\r\n\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "torn entry at " << pos;
      std::string line = text.substr(pos, end - pos);
      pos = end + 4;
      // "HH:MM:SS:ZZZ T<t> <i> <pad>"
      ASSERT_GT(line.size(), 16u) << line;
      EXPECT_EQ(line.substr(0, 2), secondDay ? "00" : "23") << line;
      int t = line[14] - '0';
      ASSERT_EQ(line[13], 'T') << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      size_t space = line.find(' ', 16);
      ASSERT_NE(space, std::string::npos) << line;
      int i = std::stoi(line.substr(16, space - 16));
      ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "thread " << t << " lost or reordered";
      ASSERT_EQ(line.substr(space + 1), std::string(40, static_cast<char>('a' + t))) << line;
      ++next[static_cast<size_t>(t)];
      ++lines;
    }
  }
  EXPECT_EQ(lines, kThreads * kEntries);
}

}  // namespace
}  // namespace tavro
