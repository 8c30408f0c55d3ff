#include "base/Logger.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

namespace tavro {
namespace {

using Clock = std::chrono::system_clock;
using test::ReadFile;
using test::TempDir;

Clock::time_point Local(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tmv{};
  tmv.tm_year = y - 1900;
  tmv.tm_mon = mo - 1;
  tmv.tm_mday = d;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = s;
  tmv.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tmv)) + std::chrono::milliseconds(ms);
}

// A logger whose clock the test sets.
struct ClockedLogger {
  explicit ClockedLogger(const std::string& folder, uint32_t flushInterval = 1000)
      : logger(
            folder, [this] { return now.load(); }, flushInterval) {}
  void Log(std::string_view text, LogType type = ltNormal) {
    logger.AppendLog(std::string(text) + "\r\n", type);
  }
  std::atomic<Clock::time_point> now{Local(2024, 5, 1, 9, 5, 3, 42)};
  Logger logger;
};

const std::string kBom = "\xEF\xBB\xBF";

TEST(Logger, EntryLayoutFileNamesAndTypes) {
  TempDir dir;
  std::string folder = dir / "a/b/tavro.Log/";
  {
    ClockedLogger log(folder);
    log.Log("GetCPUCount :4");
    log.Log("line1\r\nline2");
    log.Log("boom=TClientSocketThread.Execute=", ltError);
    log.Log("w", ltWarning);
    log.Log("x", ltException);
  }  // destruction flushes every writer
  EXPECT_EQ(ReadFile(folder + "2024-05-01.log"),
            kBom + "09:05:03:042 GetCPUCount :4\r\n\r\n" + "09:05:03:042 line1\\r\\nline2\r\n\r\n");
  EXPECT_EQ(ReadFile(folder + "ERR-2024-05-01.log"),
            kBom + "09:05:03:042 boom=TClientSocketThread.Execute=\r\n\r\n");
  EXPECT_EQ(ReadFile(folder + "WAR-2024-05-01.log"), kBom + "09:05:03:042 w\r\n\r\n");
  EXPECT_EQ(ReadFile(folder + "操作EXP-2024-05-01.log"), kBom + "09:05:03:042 x\r\n\r\n");
}

// Outside text (a request body, the page's log text, a billing message) cannot start a line of its
// own: every control character but tab is escaped, and only the entry's own ending stays.
TEST(Logger, ControlCharactersInTheTextAreEscapedSoNoEntryCanBeForged) {
  struct Case {
    std::string text, written;
  } cases[] = {
      {"body\r\n18:00:00:000 tanchu-{\"je\":\"500\"}",
       R"(body\r\n18:00:00:000 tanchu-{"je":"500"})"},
      {"a\nb\rc", R"(a\nb\rc)"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0bel\a esc\x1b[31m del\x7f", 22), R"(nul\x00bel\x07 esc\x1B[31m del\x7F)"},
      {"ends with a break\r\n", R"(ends with a break\r\n)"},
      {"\r\n", R"(\r\n)"},
      {"收银 😀 \xC2\xA0", "收银 😀 \xC2\xA0"},  // UTF-8 is left alone
      {"", ""},
  };
  TempDir dir;
  auto logger = std::make_shared<Logger>(dir.Path());
  ResetGlobalLogger(logger);
  for (const Case& c : cases) WriteLog(c.text, ltNormal);
  ReleaseGlobalLogger();
  std::string text = ReadFile(logger->FileNameFor(ltNormal, Clock::now())).substr(kBom.size());
  std::string expected;
  for (const Case& c : cases) {
    expected += text.substr(expected.size(), 13) + c.written + "\r\n\r\n";
  }
  EXPECT_EQ(text, expected);
  // Each entry is one line and one empty line: nothing else breaks a line.
  size_t breaks = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++breaks;
  EXPECT_EQ(breaks, 2 * std::size(cases));
  ResetGlobalLogger(nullptr);
}

TEST(Logger, SameDayRestartAppendsWithoutSecondMark) {
  TempDir dir;
  { ClockedLogger(dir.Path()).Log("first"); }
  { ClockedLogger(dir.Path()).Log("second"); }
  EXPECT_EQ(ReadFile(dir / "2024-05-01.log"),
            kBom + "09:05:03:042 first\r\n\r\n09:05:03:042 second\r\n\r\n");
}

TEST(Logger, MidnightStartsANewFileAndTheOldOneGetsEverything) {
  TempDir dir;
  ClockedLogger log(dir.Path(), 60000);  // no timed flush: only the day change may write
  log.now = Local(2024, 5, 1, 23, 59, 59, 990);
  for (int i = 0; i < 100; ++i) log.Log("before " + std::to_string(i));
  log.now = Local(2024, 5, 1, 23, 59, 59, 999);
  log.Log("last");
  log.now = Local(2024, 5, 2, 0, 0, 0, 1);
  log.Log("after");
  std::string old = ReadFile(dir / "2024-05-01.log");  // written out by the day change
  EXPECT_NE(old.find("23:59:59:990 before 99\r\n\r\n23:59:59:999 last\r\n\r\n"), std::string::npos);
  EXPECT_EQ(old.find("after"), std::string::npos);
  log.logger.FlushAll();
  EXPECT_EQ(ReadFile(dir / "2024-05-02.log"), kBom + "00:00:00:001 after\r\n\r\n");
}

TEST(Logger, FlushThreadWritesAboutOnceASecond) {
  TempDir dir;
  Logger logger(dir.Path());
  logger.AppendLog("tick\r\n", ltNormal);
  std::string path = logger.FileNameFor(ltNormal, Clock::now());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // nothing on the caller's thread
  for (int i = 0; i < 100 && st.st_size == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stat(path.c_str(), &st);
  }
  EXPECT_EQ(st.st_size, static_cast<off_t>(3 + 13 + 8));
}

TEST(Logger, UnwritableFolderLosesTheEntryButNeverThrows) {
  TempDir dir;
  test::WriteFile(dir / "blocked", "a file where the log folder should be");
  ClockedLogger log(dir / "blocked/sub/");
  EXPECT_NO_THROW(log.Log("lost"));
  std::filesystem::remove(dir / "blocked");
  log.Log("kept");
  log.logger.FlushAll();
  EXPECT_EQ(ReadFile(dir / "blocked/sub/2024-05-01.log"), kBom + "09:05:03:042 kept\r\n\r\n");
}

// A flush pass that fails (here: stamping the dropped-entries entry) loses only that pass: the
// flush thread goes on writing what comes later instead of ending.
TEST(Logger, AFailedFlushPassEndsOnlyThatPass) {
  TempDir dir;
  auto clock = [] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string(name) == "tavro-log") throw std::runtime_error("no clock on the flush thread");
    return Clock::now();
  };
  Logger logger(dir.Path(), clock, 50, 64);  // room for two entries: the rest is dropped
  for (int i = 0; i < 10; ++i) logger.AppendLog("entry " + std::to_string(i) + "\r\n", ltNormal);
  const std::string path = logger.FileNameFor(ltNormal, Clock::now());
  ASSERT_TRUE(test::Eventually([&] { return ReadFile(path).find("entry 1") != std::string::npos; },
                               std::chrono::seconds(5)));
  logger.AppendLog("later\r\n", ltNormal);
  EXPECT_TRUE(test::Eventually([&] { return ReadFile(path).find("later") != std::string::npos; },
                               std::chrono::seconds(5)))
      << "the flush thread ended with the failed pass";
}

TEST(Logger, FiltersAndLateCallsAfterRelease) {
  TempDir dir;
  {
    ClockedLogger log(dir.Path());
    log.logger.SetFilters(1u << ltError);
    log.Log("dropped");
    log.Log("kept", ltError);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "2024-05-01.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ERR-2024-05-01.log"));

  auto logger = std::make_shared<Logger>(dir / "global/");
  ResetGlobalLogger(logger);
  WriteLog("through the global", ltNormal);
  ReleaseGlobalLogger();
  WriteLog("after release", ltNormal);  // does nothing
  EXPECT_EQ(GlobalLogger(), nullptr);
  std::string text = ReadFile(logger->FileNameFor(ltNormal, Clock::now()));
  EXPECT_NE(text.find("through the global\r\n\r\n"), std::string::npos);
  EXPECT_EQ(text.find("after release"), std::string::npos);
  ResetGlobalLogger(nullptr);
}

TEST(Logger, ManyThreadsLoseNothingAndNeverInterleave) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 5000;
  {
    Logger logger(dir.Path(), {}, 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          logger.AppendLog("thread " + std::to_string(t) + " entry " + std::to_string(i) +
                               " ........................................\r\n",
                           t % 2 ? ltError : ltNormal);
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  std::set<std::string> seen;
  std::regex line(R"(\d\d:\d\d:\d\d:\d\d\d (thread \d+ entry \d+) \.{40})");
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    std::string text = ReadFile(entry.path().string()).substr(3);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n\r\n", pos);
      ASSERT_NE(end, std::string::npos);
      std::smatch m;
      std::string one = text.substr(pos, end - pos);
      ASSERT_TRUE(std::regex_match(one, m, line)) << one;
      EXPECT_TRUE(seen.insert(m[1]).second) << "duplicate " << m[1];
      pos = end + 4;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tavro
