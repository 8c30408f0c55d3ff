// tavro: the bar-counter station. Takes no arguments; finds everything in its own folder.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/CloseOnExec.h"
#include "base/ExeFolder.h"
#include "base/HeapReturn.h"
#include "base/IniFile.h"
#include "base/InstanceBlock.h"
#include "base/Logger.h"
#include "base/StartupSteps.h"
#include "base/StationConfig.h"
#include "station/gtk/FolderAccessDialog.h"
#include "station/gtk/StartupProblem.h"
#include "station/gtk/Station.h"
#include "web/gtk/CpuDrawing.h"
#include "web/gtk/WebHost.h"

// The routine tags this file's log entries end with.
constexpr std::string_view kCheckSingleInstanceTag = "CheckSingleInstance";
constexpr std::string_view kInitWebPageTag = "InitWebPage";
constexpr std::string_view kLoadCodePageTag = "LoadCodePage";
constexpr std::string_view kMainTag = "main";

int main(int argc, char** argv) {
  using namespace tavro;
  // What the station keeps (logs, the store, the page's data, settings) is the cashier's and the
  // station's group's, never every local user's; and nothing it was given leaks into what it
  // starts.
  umask(007);
  StartupSteps startup;
  KeepHeapReturnable();
  CloseOnExecAboveStderr();
  DrawWithoutGpu();  // changes the environment: before any thread starts
  GlobalLogger();    // the log writer exists before everything else
  // Everything the station keeps and reads lies in its executable's folder.
  const std::string folder = ExeFolder();
  try {
    LoadCodePage(folder);
  } catch (const std::exception& e) {
    LogError(kLoadCodePageTag, e.what());
  }

  InstanceBlock block;
  if (!block.CheckSingleInstance(kInstanceBlockName, kShowMainRequest)) {
    if (block.Problem().empty()) {
      ReleaseGlobalLogger();
      return 0;  // another copy runs and has been brought forward
    }
    // Without its block the station could not tell a second copy from the first: it does not
    // start, and says why.
    StartupProblem problem{kStartFailedTitle,
                           "吧台商品销售无法启动",
                           block.Problem(),
                           "退出",
                           std::string(kCheckSingleInstanceTag),
                           true};
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(&argc, &argv)) {
      ShowStartupProblem(problem);
    } else {
      std::fprintf(stderr, "tavro: %s\n", block.Problem().c_str());
      LogError(kCheckSingleInstanceTag, block.Problem());
    }
    ReleaseGlobalLogger();
    return 1;
  }
  // The only copy now: what a killed copy's settings writes left behind is nobody's any more.
  for (const char* ini : {kSetConfigIni, kCofinIni}) RemoveIniLeftovers(folder + ini);

  // The tray icon (XEmbed) and the window id that later copies use need X11 (XWayland will do).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tavro: cannot open the X display\n");
    LogError(kMainTag, "cannot open the X display");
    ReleaseGlobalLogger();
    return 1;
  }
  RestoreGtkGlSetting();
  // An account that cannot write the station's folder would run a station that looks connected
  // but can neither remember nor announce payments: say so, and how to fix it, before starting.
  WarnWhenFolderNotWritable(folder);
  startup.StepEnded("GTK");

  // Whatever escapes the station's life is logged and shown, and ends it with a non-zero status
  // (the launcher starts it again); nothing ends it silently.
  const int code = RunGuarded([&block, &startup, &folder] {
    int status = 0;
    Station station(folder, block, startup);
    try {
      station.Create();
      station.Run();
    } catch (const WebEngineError& e) {
      LogError(kInitWebPageTag, e.what());
      GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_OK, "%s", e.what());
      gtk_dialog_run(GTK_DIALOG(dlg));
      gtk_widget_destroy(dlg);
      status = 1;
    }
    station.Destroy();
    return status;
  });
  ReleaseGlobalLogger();
  return code;
}
