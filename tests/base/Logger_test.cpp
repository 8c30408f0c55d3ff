#include "base/Logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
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
  void Log(std::string_view text, LogType type = LogType::Normal) {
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
    log.Log("boom=TClientSocketThread.Execute=", LogType::Error);
    log.Log("w", LogType::Warning);
    log.Log("x", LogType::Exception);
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
  for (const Case& c : cases) LogInfo(kNoTag, c.text);
  ReleaseGlobalLogger();
  std::string text =
      ReadFile(logger->FileNameFor(LogType::Normal, Clock::now())).substr(kBom.size());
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
  logger.AppendLog("tick\r\n", LogType::Normal);
  std::string path = logger.FileNameFor(LogType::Normal, Clock::now());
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
  for (int i = 0; i < 10; ++i)
    logger.AppendLog("entry " + std::to_string(i) + "\r\n", LogType::Normal);
  const std::string path = logger.FileNameFor(LogType::Normal, Clock::now());
  ASSERT_TRUE(test::Eventually([&] { return ReadFile(path).find("entry 1") != std::string::npos; },
                               std::chrono::seconds(5)));
  logger.AppendLog("later\r\n", LogType::Normal);
  EXPECT_TRUE(test::Eventually([&] { return ReadFile(path).find("later") != std::string::npos; },
                               std::chrono::seconds(5)))
      << "the flush thread ended with the failed pass";
}

TEST(Logger, FiltersAndLateCallsAfterRelease) {
  TempDir dir;
  {
    ClockedLogger log(dir.Path());
    log.logger.SetFilters(1u << static_cast<int>(LogType::Error));
    log.Log("dropped");
    log.Log("kept", LogType::Error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "2024-05-01.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ERR-2024-05-01.log"));

  auto logger = std::make_shared<Logger>(dir / "global/");
  ResetGlobalLogger(logger);
  LogInfo(kNoTag, "through the global");
  ReleaseGlobalLogger();
  LogInfo(kNoTag, "after release");  // does nothing
  EXPECT_EQ(GlobalLogger(), nullptr);
  std::string text = ReadFile(logger->FileNameFor(LogType::Normal, Clock::now()));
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
                           t % 2 ? LogType::Error : LogType::Normal);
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

// The folder's names, with "/" after a directory's and "@" after a symbolic link's.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      name += '@';
    } else if (entry.is_directory()) {
      name += '/';
    }
    names.insert(name);
  }
  return names;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Day files older than the days kept go when the days are set and again at the next day change;
// nothing else in the folder goes, whatever its name.
TEST(Logger, KeepDaysRemovesOldDayFilesWhenSetAndAtTheNextDayChange) {
  const Clock::time_point today = Local(2024, 5, 10, 9, 5, 3, 42);
  const int kAges[] = {0, 1, 3, 4, 30, 200};  // days before today: a day file of each type
  struct Case {
    int keepDays;
    std::set<int> keptWhenSet, keptAfterMidnight;  // ages whose day files remain
  } cases[] = {
      {0, {0, 1, 3, 4, 30, 200}, {0, 1, 3, 4, 30, 200}},
      {3, {0, 1, 3}, {0, 1}},
      {30, {0, 1, 3, 4, 30}, {0, 1, 3, 4}},
      {kDefaultLogKeepDays, {0, 1, 3, 4, 30}, {0, 1, 3, 4, 30}},
  };
  // Not the logger's day files, though most look like old ones: they always stay.
  const std::set<std::string> others = {
      "notes.txt",         "2026-01-01.log.bak", "2024-01-01.log.bak",  "INF-2024-01-01.log",
      "ERR2024-01-01.log", "err-2024-01-01.log", "2024-1-01.log",       "2024-02-30.log",
      "x2024-01-01.log",   "2024-01-01.LOG",     "WAR-2024-01-01.log~", "2024-01-02.log/",
      "2024-01-03.log@",   "ERR-2024-01-04.log@"};
  const LogType kTypes[] = {LogType::Normal, LogType::Warning, LogType::Error, LogType::Exception};

  for (const Case& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keepDays) + " days");
    TempDir dir, outside;
    test::WriteFile(outside / "target.log", "not the logger's");
    ClockedLogger log(dir.Path());
    log.now = today;
    auto dayFile = [&](LogType type, int age) {
      return log.logger.FileNameFor(type, Local(2024, 5, 10 - age, 12, 0, 0, 0))
          .substr(dir.Path().size());
    };
    for (int age : kAges) {
      for (LogType type : kTypes) test::WriteFile(dir / dayFile(type, age), "old entries\r\n\r\n");
    }
    for (const std::string& name : others) {
      const std::string path = dir / name.substr(0, name.size() - 1);
      if (name.back() == '/') {
        std::filesystem::create_directory(path);
        test::WriteFile(path + "/inside.log", "x");
      } else if (name.back() == '@') {
        std::filesystem::create_symlink(outside / "target.log", path);
      } else {
        test::WriteFile(dir / name, "x");
      }
    }
    auto expected = [&](const std::set<int>& ages, std::set<std::string> names) {
      names.insert(others.begin(), others.end());
      for (int age : ages) {
        for (LogType type : kTypes) names.insert(dayFile(type, age));
      }
      return names;
    };

    log.logger.SetKeepDays(c.keepDays);
    EXPECT_EQ(log.logger.KeepDays(), c.keepDays);
    EXPECT_EQ(Listing(dir.Path()), expected(c.keptWhenSet, {}));

    log.now = Local(2024, 5, 11, 0, 0, 0, 7);
    log.Log("a new day");
    log.Log("and its first error", LogType::Error);
    EXPECT_EQ(Listing(dir.Path()),
              expected(c.keptAfterMidnight, {"2024-05-11.log", "ERR-2024-05-11.log"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "2024-01-02.log/inside.log"));
    EXPECT_EQ(ReadFile(outside / "target.log"), "not the logger's");

    // One entry each time files went, with how many (every type of a day), in the normal file of
    // the day it happened.
    log.logger.FlushAll();
    const std::string notice =
        " log files older than " + std::to_string(c.keepDays) + " days removed=Logger.KeepDays=";
    auto told = [&](const std::string& file, size_t removed) {
      const std::string text = ReadFile(dir / file);
      if (removed == 0) return Occurrences(text, "log files older than") == 0;
      return Occurrences(text, "log files older than") == 1 &&
             Occurrences(text, std::to_string(removed) + notice + "\r\n\r\n") == 1;
    };
    const size_t whenSet = std::size(kAges) - c.keptWhenSet.size();
    const size_t atMidnight = c.keptWhenSet.size() - c.keptAfterMidnight.size();
    EXPECT_TRUE(told("2024-05-10.log", 4 * whenSet)) << ReadFile(dir / "2024-05-10.log");
    EXPECT_TRUE(told("2024-05-11.log", 4 * atMidnight)) << ReadFile(dir / "2024-05-11.log");
    EXPECT_TRUE(told("ERR-2024-05-11.log", 0));
  }
}

// A small tmpfs mounted on a fresh folder for the test's life, unmounted however the test ends.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& options) : path_(dir_ / "disk/") {
    std::filesystem::create_directory(path_);
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) ==
        0) {
      mounted_ = true;
    } else {
      error_ = errno;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  std::string Why() const { return std::strerror(error_); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  TempDir dir_;  // outlives the mount
  std::string path_;
  bool mounted_ = false;
  int error_ = 0;
};

struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Fills the disk with `path` to the last page.
void FillTheDisk(const std::string& path) {
  Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(file.fd, 0) << std::strerror(errno);
  const std::string page(4096, 'f');
  off_t size = 0;
  ssize_t n;
  while ((n = write(file.fd, page.data(), page.size())) > 0) size += n;
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_GT(size, 0);
}

// What a log file holds: the numbers of entries "<word> N<tail>", what its lost-entries notices
// say, and every piece that is neither (a torn entry, a duplicate, another notice).
struct Tally {
  std::set<long> entries;
  long lostTold = 0;
  int notices = 0;
  std::vector<std::string> strays;
};

Tally TallyFile(const std::string& path, const std::string& word, const std::string& tail) {
  Tally t;
  const std::string text = ReadFile(path);
  if (text.compare(0, kBom.size(), kBom) != 0) t.strays.push_back("no byte-order mark");
  const std::string stamp = "09:05:03:042 ";
  const std::regex notice(stamp +
                          R"((\d+) entries lost: the disk was full \(No space left on device\), )"
                          R"(writing works again=TCacheFileStream\.Write=)");
  size_t pos = kBom.size();
  while (pos < text.size()) {
    size_t end = text.find("\r\n\r\n", pos);
    if (end == std::string::npos) {
      t.strays.push_back("unended: " + text.substr(pos, 60));
      break;
    }
    const std::string one = text.substr(pos, end - pos);
    pos = end + 4;
    std::smatch m;
    const std::string head = stamp + word + " ";
    if (one.starts_with(head) && one.ends_with(tail)) {
      const char* first = one.data() + head.size();
      const char* last = one.data() + one.size() - tail.size();
      long n = -1;
      auto [p, ec] = std::from_chars(first, last, n);
      if (ec == std::errc() && p == last && t.entries.insert(n).second) continue;
    } else if (one.size() < 200 && std::regex_match(one, m, notice)) {
      t.lostTold += std::stol(m[1]);
      ++t.notices;
      continue;
    }
    t.strays.push_back(one.substr(0, 60));
  }
  return t;
}

// A full disk costs the entries of the flushes it refused, no more: files keep whole entries only
// (a new file its mark too), a writer tries once a flush interval, a file that cannot be created
// is tried once a second, a day change loses no count, and once there is room one entry per type
// tells how many were lost.
TEST(Logger, AFullDiskLosesCountedEntriesOnlyAndTheFilesStayWhole) {
  // Its folder, the first day's normal file and three fillers: no inode is left.
  SmallDisk disk("size=256k,nr_inodes=5");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Why() << "): this test runs as root";
  }
  constexpr uint32_t kInterval = 50;
  ClockedLogger log(disk.Path(), kInterval);
  // The mark and the first entry end 50 bytes before a page boundary: once the disk is full, that
  // is room for a piece of an entry (a write cut short), never for a notice.
  constexpr size_t kPage = 4096, kSlack = 50;
  const std::string dots = " " + std::string(2 * kPage - kSlack - 28, '.');
  long normal = 0, warnings = 0, errors = 0;
  auto logNormal = [&] { log.Log("entry " + std::to_string(normal++) + dots); };
  auto logWarning = [&] {
    log.Log("warning " + std::to_string(warnings++) + dots, LogType::Warning);
  };
  auto logError = [&] { log.Log("error " + std::to_string(errors++), LogType::Error); };
  auto exists = [&](const std::string& name) { return std::filesystem::exists(disk / name); };
  auto told = [&](const std::string& name) {
    return exists(name) && ReadFile(disk / name).find("entries lost") != std::string::npos;
  };

  logNormal();
  log.logger.FlushAll();
  ASSERT_EQ(std::filesystem::file_size(disk / "2024-05-01.log"), 2 * kPage - kSlack);
  test::WriteFile(disk / "inode-a", "");
  test::WriteFile(disk / "inode-b", "");
  FillTheDisk(disk / "filler");
  if (HasFatalFailure()) return;

  // While the disk is full: normal entries paced, errors as fast as they come into a file that
  // cannot be created. Then the day changes: the new day's normal file cannot be created either,
  // but one inode comes free, so the warnings' file is created and its first flushes (the mark
  // first) fail. Then a quiet half second.
  const uint64_t failuresBefore = log.logger.DiskFailures();
  const auto start = std::chrono::steady_clock::now();
  for (int ms = 0; ms < 1000; ++ms) {
    if (ms == 600) {
      log.now = Local(2024, 5, 2, 9, 5, 3, 42);
      std::filesystem::remove(disk / "inode-a");
    }
    if (ms >= 600 && ms % 10 == 0) logWarning();
    logNormal();
    for (int i = 0; i < 50; ++i) logError();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t failures = log.logger.DiskFailures() - failuresBefore;
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  // One writer at a time tries once per flush interval, two files that cannot be created (errors,
  // the new day's normal one) once a second: not once per entry, and no spinning while nothing
  // comes.
  EXPECT_GE(failures, 4u) << "the disk hardly refused anything";
  EXPECT_LE(failures, static_cast<uint64_t>(elapsedMs / kInterval + 2 * elapsedMs / 1000 + 8))
      << "in " << elapsedMs << " ms";
  EXPECT_EQ(Listing(disk.Path()),
            (std::set<std::string>{"2024-05-01.log", "WAR-2024-05-02.log", "filler", "inode-b"}));

  std::filesystem::remove(disk / "filler");
  std::filesystem::remove(disk / "inode-b");
  logWarning();
  // The files that could not be created are tried again by an entry once their second is over.
  EXPECT_TRUE(test::Eventually([&] {
    if (!exists("2024-05-02.log")) logNormal();
    if (!exists("ERR-2024-05-02.log")) logError();
    return told("2024-05-02.log") && told("WAR-2024-05-02.log") && told("ERR-2024-05-02.log");
  })) << "no notice once there was room";
  log.logger.Close();

  struct {
    std::vector<std::string> files;
    std::string word, tail;
    long logged;
  } types[] = {
      {{"2024-05-01.log", "2024-05-02.log"}, "entry", dots, normal},
      {{"WAR-2024-05-02.log"}, "warning", dots, warnings},
      {{"ERR-2024-05-02.log"}, "error", "", errors},  // also those of the first day
  };
  for (const auto& type : types) {
    SCOPED_TRACE(type.word);
    long written = 0, lostTold = 0;
    int notices = 0;
    for (const std::string& name : type.files) {
      SCOPED_TRACE(name);
      Tally t = TallyFile(disk / name, type.word, type.tail);
      EXPECT_TRUE(t.strays.empty()) << t.strays.size() << " strays, first: " << t.strays.front();
      written += static_cast<long>(t.entries.size());
      lostTold += t.lostTold;
      notices += t.notices;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_GT(lostTold, 0);
    EXPECT_EQ(written + lostTold, type.logged)
        << written << " written, " << lostTold << " told lost";
  }
  EXPECT_TRUE(TallyFile(disk / "2024-05-01.log", "entry", dots).entries.contains(0));
}

}  // namespace
}  // namespace tavro
