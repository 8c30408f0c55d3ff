// The page driving the station's real main window through the page functions.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "GuiHarness.h"
#include "PageFakes.h"
#include "TestSupport.h"
#include "base/IniFile.h"
#include "base/MainThreadQueue.h"
#include "base/StationSettings.h"
#include "station/gtk/GlibMainThread.h"
#include "station/gtk/MainWindow.h"
#include "station/gtk/StationPageWindow.h"
#include "web/PageFunctions.h"
#include "web/gtk/FileChooserDialog.h"
#include "web/gtk/WebHost.h"

namespace tavro {
namespace {

using test::RunLoopUntil;

// The page does its work in one script task: it logs in, records its viewport and hides the
// window. The test then shows the window again and checks that the page kept its state, and at
// last lets the page close it.
TEST(StationWindowTest, PageGrowsHidesAndClosesTheMainWindow) {
  ASSERT_TRUE(test::EnsureDisplay());
  test::TempDir dir;
  test::WriteFile(dir / "page.html", R"(<!doctype html><meta charset="utf-8"><script>
window.kept = "状态";
JsLoginSaveAccWbid("a1", 83);
var seen = innerWidth + "x" + innerHeight;  // the page goes on at once, in the same task
JsCloseFrm();
document.title = "done";
</script>)");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");

  MainWindow main;
  test::RecordingServices services;
  FileChooserDialog chooser(main.Window());
  MainThreadQueue mainThread;
  GlibMainThread mainLoop(mainThread);
  // Left empty at first because the objects depend on each other in a ring: the host's callback
  // calls the functions, the functions need pageWindow, and pageWindow needs the host. The
  // callback captures by reference and sees the object once it is assigned. A page call before
  // that would go through a null pointer, so loading waits for onFirstShow, after everything is
  // joined.
  std::unique_ptr<PageFunctions> functions;
  const StationSettings settings = LoadStationSettings(dir.Path());
  WebHost host(dir.Path(), settings.devTools,
               [&](std::string_view name, const Json& args, PageReply reply) {
                 functions->Call(name, args, std::move(reply));
               });
  StationPageWindow pageWindow(main, host);
  functions = std::make_unique<PageFunctions>(pageWindow, chooser, services, mainThread,
                                              settings.pageKey, dir.Path());
  bool closed = false;
  main.onClose = [&] { closed = true; };
  main.onFirstShow = [&] { host.LoadFirstPage(settings.pageAddress, settings.pageOrigins); };
  main.SetContent(host.Widget());
  main.ShowAndRaise();

  auto title = [&] {
    const char* t = webkit_web_view_get_title(host.View());
    return std::string(t ? t : "");
  };
  ASSERT_TRUE(RunLoopUntil([&] { return title() == "done"; }));
  int w = 0, h = 0;
  gtk_window_get_size(main.Window(), &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 780);
  EXPECT_FALSE(main.IsVisible());
  EXPECT_EQ(services.calls, std::vector<std::string>{"LogIn a1 83"});

  main.ShowAndRaise();  // the page is as it was
  // The new size reaches the page's process as an ordinary message, which it takes only between
  // tasks: the script that called goes on with the old size (recorded), anything after sees the
  // new one.
  std::string seen;
  // Bounded polling: a round reads the size, compares it and runs the loop for 100 ms, so a size
  // that does not arrive ends in a failed check after 50 rounds and not in a hang.
  for (int i = 0; i < 50 && !seen.ends_with(",1200x780"); ++i) {
    host.RunScript("document.title = 'seen:' + seen + ',' + innerWidth + 'x' + innerHeight");
    ASSERT_TRUE(RunLoopUntil([&] { return title().starts_with("seen:"); }));
    seen = title().substr(5);
    // Clears the "seen:" title. Without this the next round's wait would be met by the old answer.
    host.RunScript("document.title = 'asked'");
    ASSERT_TRUE(RunLoopUntil([&] { return title() == "asked"; }));
    test::RunLoopFor(100);
  }
  ::testing::Test::RecordProperty("viewport_in_the_calling_task", seen.substr(0, seen.find(',')));
  // The part behind the comma is the later size: "452x200,1200x780" gives "1200x780".
  EXPECT_EQ(seen.substr(seen.find(',') + 1), "1200x780");
  host.RunScript("document.title = 'again:' + window.kept + JsGetExeStr(); JsExitExe();");
  ASSERT_TRUE(RunLoopUntil([&] { return closed; }));
  EXPECT_TRUE(RunLoopUntil([&] { return title() == "again:状态kl"; }));
  // The functions were declared before pageWindow and would outlive it at the end of the scope, so
  // they go first by hand.
  functions.reset();
}

}  // namespace
}  // namespace tavro
