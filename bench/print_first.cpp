// bench: needs-gui
// The first receipt of a station's day against the warm ones. Each run is a fresh process set up as
// the station is: its page (the demo page, in a web context of its own, in a window) loads, the
// receipts are laid out in the page's web process and prepared once it has loaded, and the process
// is up for a few seconds before the first receipt is asked for; then the first receipt and some
// more are timed, request to job accepted. The same without preparing shows what the first receipt
// cost before. A private X server and a private cupsd are started for the run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/printing_gui/PrivateCups.h"
#include "../tests/support/XvfbServer.h"
#include "BenchFigure.h"
#include "PrintBench.h"
#include "base/ChildProcesses.h"
#include "base/CpuAffinity.h"
#include "printing/Receipts.h"
#include "printing/gtk/WebReportEngine.h"
#include "web/gtk/CpuDrawing.h"
#include "web/gtk/WebHost.h"

namespace {

using namespace tavro::bench;
constexpr int kPreparedRuns = 5;
constexpr int kUnpreparedRuns = 3;
constexpr int kWarmPrints = 5;
constexpr guint kUpMs = 5000;  // from the start of the process to the first receipt

struct Page {
  tavro::Receipts* report;
  bool prepare;
};

// The child run: prints "FIRST WARM READY" (milliseconds; WARM the median of the later receipts;
// READY 1 when the renderer was ready before the first receipt).
int StationLike(const std::string& folder, const std::string& pageUri, bool prepare) {
  tavro::DrawWithoutGpu();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  tavro::RestoreGtkGlSetting();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 452, 248);
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  // Nothing holds the page here, and its process stays the one of its first load.
  tavro::SharedWebProcess pageProcess;
  pageProcess.view = [view] { return WEBKIT_WEB_VIEW(view); };
  pageProcess.generation = [] { return uint64_t{1}; };
  pageProcess.held = [] { return false; };
  tavro::WebReportEngine engine(folder, std::move(pageProcess));
  tavro::ReportVariables vars;
  tavro::Receipts report(&engine, vars, folder);
  gtk_container_add(GTK_CONTAINER(window), view);
  Page page{&report, prepare};
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     auto* pg = static_cast<Page*>(p);
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     // As the station does once its page has loaded.
                     tavro::KeepMainThreadOnOneCpu();
                     tavro::KeepThreadsBesideMainThread(getpid(), tavro::kWorkerThreadPrefix);
                     for (pid_t web : tavro::ChildProcessesNamed(tavro::kWebProcessName))
                       tavro::KeepThreadsBesideMainThread(web);
                     if (pg->prepare) pg->report->PrepareFirstReceipt();
                   }),
                   &page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), pageUri.c_str());
  gtk_widget_show_all(window);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      kUpMs,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  bool ready = engine.RendererReady();

  double first = PrintOnce(report, engine);
  std::vector<double> warm;
  for (int i = 0; i < kWarmPrints; ++i) warm.push_back(PrintOnce(report, engine));
  if (first < 0 || *std::min_element(warm.begin(), warm.end()) < 0) return 1;
  std::printf("%.3f %.3f %d\n", first, Median(warm), ready ? 1 : 0);
  gtk_widget_destroy(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == "--station") {
    return StationLike(argv[2], argv[3], std::string(argv[4]) == "1");
  }
  tavro::test::XvfbServer x;
  tavro::test::PrivateCups cups;
  cups.AddQueue("bench", true);
  const std::string src = TAVRO_BENCH_SOURCE_DIR;
  const std::string templates = src + "/templates/";
  const std::string pageUri = "file://" + src + "/demo/index.html";

  std::vector<double> first, warm, unprepared, unpreparedWarm;
  auto run = [&](bool prepare, std::vector<double>& f, std::vector<double>& w) {
    std::string cmd = tavro::test::Quote(argv[0]) + " --station " + tavro::test::Quote(templates) +
                      " " + tavro::test::Quote(pageUri) + (prepare ? " 1" : " 0");
    std::istringstream out(tavro::test::Shell(cmd));
    double a = -1, b = -1;
    int ready = 0;
    out >> a >> b >> ready;
    if (a < 0 || b < 0) throw std::runtime_error("no figures from " + cmd);
    std::printf("%s: first %8.2f ms, later %8.2f ms, renderer ready before the first: %s\n",
                prepare ? "prepared  " : "unprepared", a, b, ready ? "yes" : "no");
    f.push_back(a);
    w.push_back(b);
  };
  try {
    // Alternated, so that both see the same load of the machine.
    for (int i = 0; i < std::max(kPreparedRuns, kUnpreparedRuns); ++i) {
      if (i < kPreparedRuns) run(true, first, warm);
      if (i < kUnpreparedRuns) run(false, unprepared, unpreparedWarm);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a station-like run failed: %s\n", e.what());
    return 1;
  }

  double f = Median(first), w = Median(warm), u = Median(unprepared), uw = Median(unpreparedWarm);
  std::printf("first receipt, %u ms after start, prepared once the page loaded: median %8.2f ms\n",
              kUpMs, f);
  std::printf("later receipts in the same processes:                          median %8.2f ms\n",
              w);
  std::printf("first receipt without preparing (as before):                   median %8.2f ms\n",
              u);
  std::printf("later receipts in those processes:                             median %8.2f ms\n",
              uw);
  tavro::bench::PrintFigure("print_first.first", f, "ms", tavro::bench::Ref(w, "ms", "warm print"),
                            w / f);
  tavro::bench::PrintFigure("print_first.unprepared", u, "ms",
                            tavro::bench::Ref(uw, "ms", "warm print"), uw / u);
  std::printf("print_first: ratio %.3f (reference: the warm print in the same run)\n", w / f);
  return 0;
}
