// What the cashier sees when the start goes wrong: a settings file that cannot be read gives a
// warning and the station starts with the defaults; anything else that escapes the start is
// logged, shown and ends the program with a non-zero status, never silently.
#include "station/gtk/StartupProblem.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "SimProcess.h"
#include "StationFixture.h"
#include "base/Logger.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

class StartupProblemTest : public StationFixture {
 protected:
  static void SetUpTestSuite() { StartDisplay("1600x1000x24"); }
  static void TearDownTestSuite() { StopDisplay(); }

  // Waits for the dialog titled `title`, then accepts it with the keyboard.
  static bool AcceptDialog(const std::string& title) {
    const std::string search = "search --onlyvisible --name '^" + title + "$'";
    if (!Eventually([&] { return CountLines("xdotool " + search) == 1; }, 20s)) return false;
    XdotoolOnWindow(search + " windowfocus");
    std::this_thread::sleep_for(300ms);
    RunCommand("xdotool key Return");
    return true;
  }
};

// keys.ini that cannot be read (here a folder of that name, which even root cannot read as a
// file): the owner is told which file and why, the log says so, and the station then starts with
// the default keys and logs in.
TEST_F(StartupProblemTest, AnUnreadableSettingsFileIsToldAndTheStationStartsWithDefaults) {
  fs::create_directory(dir_ / "keys.ini");
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(AcceptDialog(kSettingsWarningTitle)) << Log();
  EXPECT_TRUE(LogHas("keys.ini: cannot read"));
  EXPECT_TRUE(LogHas("=LoadStationSettings="));
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() >= 1; }, 20s));
  EXPECT_TRUE(sim.WaitFor(test::IsFrame(6025), 0, 20s)) << "logged in with the default key";
}

// Anything else escaping the start: an entry in the log, a dialog, and status 1.
TEST_F(StartupProblemTest, AnErrorThatEscapesTheStartIsShownAndEndsWithAnErrorStatus) {
  {
    test::ScopedLogFolder log(dir_.Path() + "log/");
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::thread closer([] { AcceptDialog(kStartFailedTitle); });
    const int status =
        RunGuarded([]() -> int { throw std::runtime_error("store folder vanished"); });
    closer.join();
    EXPECT_EQ(status, 1);
    const std::string errors = log.Text(LogType::Error);
    EXPECT_NE(errors.find("启动时出错：store folder vanished"), std::string::npos) << errors;
    EXPECT_NE(errors.find("=main="), std::string::npos) << errors;
  }
  // A start that ends normally keeps its status.
  EXPECT_EQ(RunGuarded([] { return 0; }), 0);
}

}  // namespace
}  // namespace tavro::test
