// The station's report engine: receipts rendered by WebKit to PDF and sent to the printer with
// libcups, and the template designer. Main thread only; GTK must be initialised.
#pragma once

#include <memory>

#include "printing/ReportEngine.h"

namespace tavro {

class HtmlToPdf;

class WebReportEngine : public ReportEngine {
 public:
  WebReportEngine();
  ~WebReportEngine() override;

  PrinterSet Printers() override;
  JobState PrintHtml(const std::string& html, int paperWidthMm, const std::string& printer,
                     const std::string& title) override;
  void Design(const DesignRequest& request) override;
  // A modal error message box.
  void ShowError(const std::string& message) override;
  // From the next idle moment of the main loop on, the renderer starts its web process and lays
  // `html` out once; a receipt asked for meanwhile waits for that instead of starting anew.
  void Prepare(const std::string& html) override;
  // True while the renderer's web process is up with a page laid out (tests, benchmarks).
  bool RendererReady() const;

  // The id CUPS gave the last job (0 before the first).
  int LastJobId() const { return lastJob_; }

 private:
  std::unique_ptr<HtmlToPdf> renderer_;  // created with the first receipt or Prepare
  int lastJob_ = 0;
  bool printing_ = false;
  unsigned prepareSource_ = 0;
  std::string prepareHtml_;
};

}  // namespace tavro
