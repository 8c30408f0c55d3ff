// bench: needs-gui
// Receipt printing: from the page's request to the job accepted by CUPS, warm (the renderer already
// running) and first in a fresh process, next to sending an already-rendered receipt PDF with `lp`
// in the same run. A private X server and a private cupsd are started for the run.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/printing_gui/PrivateCups.h"
#include "../tests/support/XvfbServer.h"
#include "BenchFigure.h"
#include "PrintBench.h"
#include "base/CpuAffinity.h"
#include "base/ExeFolder.h"
#include "printing/Receipts.h"
#include "printing/gtk/CupsPrinters.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/WebReportEngine.h"
#include "web/gtk/CpuDrawing.h"

namespace {

using namespace tavro::bench;

// The child run: GTK, WebKit and CUPS all first used here, set up as the station's main does.
int FirstInProcess(const std::string& folder) {
  auto t0 = Clock::now();
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  tavro::RestoreGtkGlSetting();
  tavro::WebReportEngine engine(folder);
  tavro::ReportVariables vars;
  tavro::Receipts report(&engine, vars, folder);
  double ms = PrintOnce(report, engine);
  if (ms < 0) return 1;
  std::printf("%.3f\n", Ms(Clock::now() - t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the station's main does: the windows and the renderer are drawn without the GPU. A fresh
  // process runs on every processor, as the station does until its page has loaded; the warm
  // receipts below keep the main thread on one, as the station does from then on.
  tavro::DrawWithoutGpu();
  if (argc > 2 && std::string(argv[1]) == "--first") {
    return FirstInProcess(tavro::WithTrailingSlash(argv[2]));
  }
  tavro::test::XvfbServer x;
  tavro::test::PrivateCups cups;
  cups.AddQueue("bench", true);
  tavro::KeepMainThreadOnOneCpu();  // as the station once its page has loaded; not the X server,
                                    // cupsd
  std::string templates = std::string(TAVRO_BENCH_SOURCE_DIR) + "/templates/";
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  tavro::RestoreGtkGlSetting();

  // First receipt in a fresh process (GTK start, WebKit's processes, CUPS connection).
  std::vector<double> first;
  for (int i = 0; i < 5; ++i) {
    std::string cmd =
        std::string(tavro::test::Quote(argv[0])) + " --first " + tavro::test::Quote(templates);
    try {
      first.push_back(std::stod(tavro::test::Shell(cmd)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "first-in-process run failed: %s\n", e.what());
      return 1;
    }
  }

  tavro::WebReportEngine engine(templates);
  tavro::ReportVariables vars;
  tavro::Receipts report(&engine, vars, templates);
  for (int i = 0; i < 3; ++i) PrintOnce(report, engine);  // warm up
  std::vector<double> warm;
  for (int i = 0; i < 20; ++i) {
    double ms = PrintOnce(report, engine);
    if (ms < 0) {
      std::fprintf(stderr, "a receipt was not printed\n");
      return 1;
    }
    warm.push_back(ms);
  }

  // Reference: the same receipt, already rendered, sent with lp.
  std::string pdf = cups.Dir() + "/ref.pdf";
  {
    tavro::ReportVariables vars;
    tavro::Receipts filled(nullptr, vars, templates);
    filled.PrintReceipt(kRequest, tavro::ReceiptKind::Sales, "");
    tavro::ReportTemplate t = tavro::ReportTemplate::Load(templates + tavro::kXiaoShouTemplate);
    tavro::HtmlToPdf renderer(templates);
    renderer.Render(t.Fill(vars, filled.Items()), 58, pdf);
  }
  std::string lp = "lp -h " + cups.Server() + " -d bench -o media=Custom.58x80mm " +
                   tavro::test::Quote(pdf) + " >/dev/null";
  std::vector<double> ref;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    tavro::test::Shell(lp);
    ref.push_back(Ms(Clock::now() - t0));
  }

  double w = Median(warm), f = Median(first), r = Median(ref);
  std::printf("request -> job accepted, warm:          median %8.2f ms (goal <= 150 ms)\n", w);
  std::printf("request -> job accepted, first in proc: median %8.2f ms (goal <= 800 ms)\n", f);
  std::printf("rendered PDF with lp (reference):       median %8.2f ms\n", r);
  tavro::bench::PrintFigure("print.warm", w, "ms", tavro::bench::Ref(r, "ms", "lp of a PDF"),
                            r / w);
  tavro::bench::PrintFigure("print.first", f, "ms", tavro::bench::Ref(r, "ms", "lp of a PDF"),
                            r / f);
  std::printf("print: ratio %.3f (reference: lp sending an already-rendered receipt PDF)\n", r / w);
  return 0;
}
