// The real station under the package's launcher, in a station folder of its own under a private X
// server (as the station's GUI tests set it up): a crashed station is back within seconds and is a
// first copy again, a station that quit stays down, and a logout's SIGTERM ends both.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "../launcher/LauncherRun.h"
#include "../station_gui/StationFixture.h"
#include "TestSupport.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Eventually;
using test::LauncherRun;

struct StationEnd {
  const char* what;
  int signal;         // sent to the station
  const char* cause;  // of the restart the launcher logs; nullptr: the station ends normally
};

void PrintTo(const StationEnd& end, std::ostream* os) {
  *os << end.what;
}

class LauncherStationTest : public test::StationFixture,
                            public ::testing::WithParamInterface<StationEnd> {
 protected:
  static void SetUpTestSuite() { StartDisplay("1600x1000x24"); }
  static void TearDownTestSuite() { StopDisplay(); }

  void TearDown() override {
    for (pid_t pid : test::Processes(0, Exe())) kill(pid, SIGKILL);
    StationFixture::TearDown();
  }

  std::string Exe() const { return fs::weakly_canonical(dir_ / "tavro").string(); }
  std::string Output() const { return dir_ / "launcher.out"; }

  // The launcher as the desktop runs it, with the station's environment of StationFixture.
  LauncherRun::Options Options() const {
    const std::string d = dir_.Path();
    return {dir_ / "tavro",
            {},
            Output(),
            {{"XDG_RUNTIME_DIR", d}, {"HOME", d}, {"ALSA_CONFIG_PATH", d + "asound.conf"}}};
  }

  // The launcher's only station process, 0 while there is none.
  pid_t Station(const LauncherRun& launcher) const {
    auto found = launcher.Children(Exe());
    return found.size() == 1 ? found[0] : 0;
  }

  size_t PageLoads() {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find("page-loaded"); at != std::string::npos;
         at = log.find("page-loaded", at + 1)) {
      ++n;
    }
    return n;
  }
  std::string Diagnostics() {
    return "station log:\n" + Log() + "\nlauncher:\n" + test::ReadFile(Output());
  }
};

TEST_P(LauncherStationTest, StationThatCrashedIsBackAndOneThatQuitStaysDown) {
  const StationEnd& end = GetParam();
  LauncherRun launcher(Options());
  pid_t first = 0;
  ASSERT_TRUE(Eventually([&] { return (first = Station(launcher)) != 0; }, 20s)) << Diagnostics();
  ASSERT_TRUE(Eventually([&] { return PageLoads() >= 1; }, 30s)) << Diagnostics();

  // WebKit's JavaScriptCore handles SIGSEGV in the station: a fault it does not own goes back to
  // the default action and, as the instruction faults again, ends the station; a SIGSEGV sent with
  // kill() does not come again, so it is sent until the station has ended.
  const auto running = [&] {
    auto found = launcher.Children(Exe());
    return std::find(found.begin(), found.end(), first) != found.end();
  };
  kill(first, end.signal);
  for (int i = 0; end.signal == SIGSEGV && i < 5 && !Eventually([&] { return !running(); }, 2s);
       ++i) {
    kill(first, end.signal);
  }
  if (end.cause == nullptr) {
    EXPECT_EQ(launcher.Wait(20s), 0) << Diagnostics();
    EXPECT_EQ(Log().find("=TavroLauncher="), std::string::npos) << Diagnostics();
  } else {
    pid_t second = 0;
    EXPECT_TRUE(Eventually(
        [&] {
          second = Station(launcher);
          return second != 0 && second != first;
        },
        10s))
        << Diagnostics();
    EXPECT_TRUE(LogHas("工作站异常结束（" + std::string(end.cause) +
                       "），2 秒内重新启动（第 1 次）=TavroLauncher="))
        << Diagnostics();
    // The new station is a first copy again: it loads its page rather than handing over to the
    // crashed one.
    EXPECT_TRUE(Eventually([&] { return PageLoads() >= 2; }, 30s)) << Diagnostics();

    // A logout: the launcher passes SIGTERM on, the station closes normally, nothing restarts.
    launcher.Signal(SIGTERM);
    EXPECT_EQ(launcher.Wait(30s), 0) << Diagnostics();
  }
  EXPECT_TRUE(test::Processes(0, Exe()).empty()) << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Ends, LauncherStationTest,
                         ::testing::Values(StationEnd{"Sigkill", SIGKILL, "signal 9 (KILL)"},
                                           StationEnd{"Sigsegv", SIGSEGV, "signal 11 (SEGV)"},
                                           StationEnd{"Sigterm", SIGTERM, nullptr}),
                         [](const ::testing::TestParamInfo<StationEnd>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace tavro
