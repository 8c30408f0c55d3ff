// The package's launcher with stand-in programs (small scripts given through TAVRO_PROGRAM) that
// crash, quit or wait for a signal as the station would: restarts, giving up, the entries in the
// station's error log, signals passed on. The real station under the launcher is in
// tests/launcher_gui/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LauncherRun.h"
#include "TestSupport.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LauncherRun;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kMark = "=TavroLauncher=";

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  if (!fs::exists(path)) return lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Texts of the entries of a log file, which must be a byte-order mark and then nothing but
// entries "HH:MM:SS:mmm text" each followed by an empty line, all with CR LF.
std::vector<std::string> Entries(const std::string& path) {
  std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.substr(0, 3), kBom) << path;
  if (bytes.compare(0, 3, kBom) == 0) bytes.erase(0, 3);
  static const std::regex entry(R"(([0-2]\d:[0-5]\d:[0-5]\d:\d{3}) ([^\r\n]*)\r\n\r\n)");
  std::vector<std::string> texts;
  size_t covered = 0;
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), entry), end; it != end; ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "not an entry: " << bytes;
    covered = static_cast<size_t>(it->position() + it->length());
    texts.push_back((*it)[2]);
  }
  EXPECT_EQ(covered, bytes.size()) << "not an entry: " << bytes.substr(covered);
  return texts;
}

size_t CountContaining(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.find(part) != std::string::npos;
  }));
}

// A folder with a stand-in for the station, "station", whose every run first appends a line
// "PID UMASK [ARG]..." to runs.txt.
class StandIn {
 public:
  explicit StandIn(const std::string& body) {
    WriteFile(Program(), "#!/bin/sh\nprintf '%s %s' \"$$\" \"$(umask)\" >>'" + Runs() +
                             "'\nprintf ' [%s]' \"$@\" >>'" + Runs() + "'\necho >>'" + Runs() +
                             "'\n" + body + "\n");
    fs::permissions(Program(), fs::perms::owner_all);
  }
  std::string Program() const { return dir_ / "station"; }
  std::string Runs() const { return dir_ / "runs.txt"; }
  std::string LogFolder() const { return dir_ / "station.Log"; }
  std::string Output() const { return dir_ / "launcher.out"; }
  std::string File(const std::string& name) const { return dir_ / name; }
  LauncherRun::Options Options(std::vector<std::string> args = {}) const {
    return {Program(), std::move(args), Output(), {}, dir_.Path()};
  }

 private:
  TempDir dir_;
};

// A station that ends abnormally is started again, at most five times in ten minutes; each restart
// with its cause and the giving up are logged into the station's error log of the day, which
// stays a well-formed log also when the station has already written to it, and go to standard
// error, which is all that is left when the log folder cannot be written.
TEST(Launcher, AbnormalEndsAreRestartedAtMostFiveTimesAndLogged) {
  enum class Folder { kFresh, kDayFileExists, kNotWritable };
  struct Case {
    const char* what;
    const char* body;
    Folder folder;
    bool underLauncher;  // started beneath a running launcher
    int runs;
    int status;
    size_t restarts;
    const char* cause;
    bool givesUp;
  };
  const Case cases[] = {
      {"exits with status 3 at once", "exit 3", Folder::kFresh, false, 6, 3, 5, "status 3", true},
      {"kills itself at once", "kill -KILL $$", Folder::kDayFileExists, false, 6, 137, 5,
       "signal 9 (KILL)", true},
      {"crashes once, then quits", "[ \"$(wc -l <runs.txt)\" -ge 2 ] && exit 0\nkill -SEGV $$",
       Folder::kNotWritable, false, 2, 0, 1, "signal 11 (SEGV)", false},
      {"quits", "exit 0", Folder::kFresh, false, 1, 0, 0, nullptr, false},
      {"crashes beneath another launcher", "exit 3", Folder::kFresh, true, 1, 3, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn station(c.body);
    const std::string dayBefore = Today();
    const std::string stationEntry = "10:00:00:000 收银页面无法打开\r\n\r\n";
    if (c.folder == Folder::kDayFileExists) {
      fs::create_directory(station.LogFolder());
      WriteFile(station.LogFolder() + "/ERR-" + dayBefore + ".log", kBom + stationEntry);
    }
    if (c.folder == Folder::kNotWritable) WriteFile(station.LogFolder(), "");  // not a folder

    LauncherRun::Options options = station.Options({"x", "y z"});
    if (c.underLauncher) options.env.emplace_back("TAVRO_LAUNCHER", std::to_string(getpid()));
    LauncherRun launcher(options);
    EXPECT_EQ(launcher.Wait(60s), c.status) << ReadFile(station.Output());
    const std::string dayAfter = Today();

    // Every run is a new process with the launcher's umask and arguments.
    const std::vector<std::string> runs = Lines(station.Runs());
    EXPECT_EQ(static_cast<int>(runs.size()), c.runs) << ReadFile(station.Output());
    std::set<std::string> pids;
    for (const std::string& run : runs) {
      pids.insert(run.substr(0, run.find(' ')));
      EXPECT_EQ(run.substr(run.find(' ')), " 0007 [x] [y z]");
    }
    EXPECT_EQ(pids.size(), runs.size());

    const std::string out = ReadFile(station.Output());
    const std::string restart =
        "（" + std::string(c.cause ? c.cause : "") + "），2 秒内重新启动（第 ";
    const std::string giveUp = "10 分钟内已重新启动 5 次，不再自动重启";
    if (c.folder == Folder::kNotWritable) {
      EXPECT_TRUE(fs::is_regular_file(station.LogFolder()));
      EXPECT_NE(out.find("tavro: 工作站异常结束" + restart + "1 次）"), std::string::npos) << out;
      continue;
    }
    if (c.restarts == 0) {
      EXPECT_FALSE(fs::exists(station.LogFolder()));
      EXPECT_EQ(out.find("重新启动"), std::string::npos) << out;
      continue;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(station.LogFolder())) {
      files.push_back(e.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0] == "ERR-" + dayBefore + ".log" || files[0] == "ERR-" + dayAfter + ".log")
        << files[0];
    const std::string file = station.LogFolder() + "/" + files[0];
    const std::vector<std::string> logged = Entries(file);
    if (c.folder == Folder::kDayFileExists && dayBefore == dayAfter) {
      EXPECT_EQ(ReadFile(file).substr(0, kBom.size() + stationEntry.size()), kBom + stationEntry);
      EXPECT_EQ(CountContaining(logged, kMark), logged.size() - 1);
    } else {
      EXPECT_EQ(CountContaining(logged, kMark), logged.size());
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0660u);  // umask 007: the group's, as the station's own logs
    }
    for (size_t n = 1; n <= c.restarts; ++n) {
      const std::string text = "工作站异常结束" + restart + std::to_string(n) + " 次）";
      EXPECT_EQ(CountContaining(logged, text + kMark), 1u) << text;
      EXPECT_NE(out.find("tavro: " + text), std::string::npos) << out;
    }
    EXPECT_EQ(CountContaining(logged, "重新启动（第 "), c.restarts);
    const std::string last = "工作站异常结束（" + std::string(c.cause) + "），" + giveUp;
    EXPECT_EQ(CountContaining(logged, last + kMark), c.givesUp ? 1u : 0u);
    EXPECT_EQ(out.find(last) != std::string::npos, c.givesUp) << out;
  }
}

// SIGTERM, SIGINT and SIGHUP to the launcher (a logout) go on to the station, which is waited for
// and not started again, whatever its status; one that does not end is killed after 15 s.
TEST(Launcher, SignalsToTheLauncherEndTheStationWithoutARestart) {
  struct Case {
    const char* what;
    int signal;
    bool stationIgnores;
    int status;
    const char* got;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false, 5, "TERM"},
      {"SIGINT", SIGINT, false, 5, "INT"},
      {"SIGHUP", SIGHUP, false, 5, "HUP"},
      {"SIGTERM to a station that ignores it", SIGTERM, true, 128 + SIGKILL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Traps run between commands, so the waiting is a second at a time.
    std::string body = c.stationIgnores
                           ? "trap '' TERM INT HUP\n"
                           : R"(for s in TERM INT HUP; do trap "echo $s >got.txt; exit 5" $s; done
)";
    body += R"(echo ready >ready.txt
i=0
while [ $i -lt 120 ]; do sleep 1; i=$((i + 1)); done
exit 4)";
    StandIn station(body);
    LauncherRun launcher(station.Options());
    ASSERT_TRUE(test::Eventually([&] { return fs::exists(station.File("ready.txt")); }, 10s));
    launcher.Signal(c.signal);
    EXPECT_EQ(launcher.Wait(40s), c.status) << ReadFile(station.Output());
    EXPECT_EQ(Lines(station.Runs()).size(), 1u);
    const std::vector<std::string> got = Lines(station.File("got.txt"));
    EXPECT_EQ(got.empty() ? "" : got[0], c.got);
    const bool killed = c.stationIgnores;
    EXPECT_EQ(fs::exists(station.LogFolder()), killed);
    if (killed) {
      const std::vector<std::string> logged =
          Entries(station.LogFolder() + "/ERR-" + Today() + ".log");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], "工作站收到 SIGTERM 后 15 秒内未结束，强制结束" + kMark);
    }
  }
}

// A program that cannot run is reported once instead of being started six times, and creates no
// folder where there is none; the launcher named as its own program would start launchers without
// end (and gets no log folder beside it).
TEST(Launcher, ProgramThatCannotBeStartedIsReportedAtOnce) {
  TempDir dir;
  const std::string self = test::SourceDir() + "/packaging/tavro";
  struct Case {
    std::string program;
    std::string report;
    std::string notCreated;
  };
  const Case cases[] = {
      {dir / "absent/tavro", "找不到工作站程序：" + dir.Path() + "absent/tavro", dir / "absent"},
      {self, "TAVRO_PROGRAM 指向启动脚本自身：" + self, self + ".Log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string out = dir / "launcher.out";
    fs::remove(out);
    LauncherRun launcher({c.program, {}, out, {}, dir.Path()});
    EXPECT_EQ(launcher.Wait(10s), 127);
    EXPECT_NE(ReadFile(out).find("tavro: " + c.report), std::string::npos) << ReadFile(out);
    EXPECT_FALSE(fs::exists(c.notCreated));
  }
}

}  // namespace
}  // namespace tavro
