// bench: needs-gui
// One call of a page function through the bridge (the page calls JsGetExeStr in a tight loop; the
// time between two arrivals at the station is one whole round trip page -> station -> page),
// next to a plain round trip of webkit_web_view_evaluate_javascript (station -> page -> station)
// in the same view and run. A private X server is started for the run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/XvfbServer.h"
#include "BenchFigure.h"
#include "base/ChildProcesses.h"
#include "base/CpuAffinity.h"
#include "base/MainThreadQueue.h"
#include "base/StationSettings.h"
#include "station/gtk/GlibMainThread.h"
#include "web/PageFunctions.h"
#include "web/PageWindow.h"
#include "web/StationServices.h"
#include "web/gtk/WebHost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 1000;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class NoWindow : public tavro::PageWindow {
 public:
  void DragMove(std::function<void()> done) override { done(); }
  void Minimize() override {}
  void Maximize() override {}
  void Hide() override {}
  void BringToFrontAndFocusPage() override {}
  void ResizeAfterLogin() override {}
  void Close() override {}
};
class NoChooser : public tavro::FileChooser {
 public:
  std::optional<std::string> ChooseFile() override { return std::nullopt; }
};
class NoServices : public tavro::StationServices {
 public:
  void LogInAccount(const std::string&, int32_t) override {}
  void ForwardToGoodsService(boost::asio::any_io_executor, const std::string&,
                             std::function<void(std::string)> done) override {
    done({});
  }
  void PrintReceipt(std::string_view, tavro::ReceiptKind, const std::string&) override {}
  std::string PrinterNamesJson() override { return "[]"; }
  void EditReceiptTemplate(tavro::ReceiptKind) override {}
};

}  // namespace

int main() {
  tavro::test::XvfbServer x;  // the X server is not part of the station
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  char tmpl[] = "/tmp/tavro-bench-bridge-XXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::ofstream(dir + "page.html") << "<!doctype html><title>ready</title>";
  // The page address makes the page one of the café's, which alone get the functions.
  std::ofstream(dir + "SetConfig.ini") << "[con]\r\nhttpurl=file://" << dir << "page.html\r\n";

  NoWindow window;
  NoChooser chooser;
  NoServices services;
  tavro::MainThreadQueue mainThread;  // run from the GLib main loop, as in the station
  tavro::GlibMainThread mainLoop(mainThread);
  const tavro::StationSettings settings = tavro::LoadStationSettings(dir);
  tavro::PageFunctions functions(window, chooser, services, mainThread, settings.pageKey, dir);
  std::vector<Clock::time_point> arrivals;
  arrivals.reserve(4 * kCalls);
  auto host = std::make_unique<tavro::WebHost>(
      dir, false, [&](std::string_view name, const tavro::Json& args, tavro::PageReply reply) {
        arrivals.push_back(Clock::now());
        functions.Call(name, args, std::move(reply));
      });
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 452, 248);
  gtk_container_add(GTK_CONTAINER(win), host->Widget());
  gtk_widget_show_all(win);
  host->BindFunctions(settings.pageOrigins);
  host->LoadUrl("file://" + dir + "page.html");
  if (!RunUntil([&] { return host->FirstLoadEnded(); }, 30000)) {
    std::fprintf(stderr, "page did not load\n");
    return 1;
  }
  // As the station does once its page has loaded.
  tavro::KeepMainThreadOnOneCpu();
  tavro::KeepThreadsBesideMainThread(getpid(), tavro::kWorkerThreadPrefix);
  for (pid_t web : tavro::ChildProcessesNamed(tavro::kWebProcessName))
    tavro::KeepThreadsBesideMainThread(web);

  std::vector<double> bridge, reference;
  auto title = [&] {
    const char* t = webkit_web_view_get_title(host->View());
    return std::string(t ? t : "");
  };
  for (int round = 0; round < 2; ++round) {
    // Reference: evaluate a script and wait for its result, one after another.
    for (int i = 0; i < kCalls / 2; ++i) {
      bool done = false;
      const auto t0 = Clock::now();
      webkit_web_view_evaluate_javascript(
          host->View(), "1", -1, nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* res, gpointer data) {
            JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
            if (v) g_object_unref(v);
            *static_cast<bool*>(data) = true;
          },
          &done);
      if (!RunUntil([&] { return done; }, 10000)) return 1;
      reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // The bridge: kCalls / 2 + 1 calls back to back; the gaps between arrivals are round trips.
    arrivals.clear();
    const std::string mark = "bridge-" + std::to_string(round);
    host->RunScript("for (var i = 0; i < " + std::to_string(kCalls / 2 + 1) +
                    "; i++) JsGetExeStr(); document.title = '" + mark + "';");
    if (!RunUntil([&] { return title() == mark; }, 60000)) return 1;
    for (size_t i = 1; i < arrivals.size(); ++i)
      bridge.push_back(
          std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }

  const double b = Median(bridge), r = Median(reference);
  std::printf(
      "bridge call JsGetExeStr (page -> station -> page): median %7.3f ms over %zu "
      "(goal <= 0.15 ms)\n",
      b, bridge.size());
  std::printf("evaluate_javascript round trip (reference):        median %7.3f ms over %zu\n", r,
              reference.size());
  host.reset();
  gtk_widget_destroy(win);
  std::filesystem::remove_all(dir);
  tavro::bench::PrintFigure("page_bridge.call", b, "ms",
                            tavro::bench::Ref(r, "ms", "evaluate_javascript"), r / b);
  std::printf(
      "page_bridge: ratio %.3f (reference: webkit_web_view_evaluate_javascript round "
      "trip)\n",
      r / b);
  return 0;
}
