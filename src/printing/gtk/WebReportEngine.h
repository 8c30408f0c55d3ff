// The station's report engine: receipts rendered by WebKit to PDF and sent to the printer with
// libcups, and the template designer. Given the page's web process, receipts are laid out there;
// while that process is held (the page waits on a call or shows a dialog), and when a receipt
// there does not get done in time, in a renderer of their own, which goes again once a receipt
// has printed in the page's process. Main thread only; GTK must be initialised.
#pragma once

#include <memory>

#include "printing/ReportEngine.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/SharedWebProcess.h"

namespace tavro {

class ReportDesigner;

class WebReportEngine : public ReportEngine {
 public:
  // Receipts' pictures come from the station's `folder` (with its trailing '/'). Shorter
  // `timeouts` only in tests.
  explicit WebReportEngine(std::string folder, SharedWebProcess pageProcess = {},
                           RenderTimeouts timeouts = {});
  // The station's folder the engine's views take pictures from.
  const std::string& Folder() const { return folder_; }
  ~WebReportEngine() override;

  PrinterSet Printers() override;
  JobState PrintHtml(const std::string& html, int paperWidthMm, const std::string& printer,
                     const std::string& title) override;
  void Design(const DesignRequest& request) override;
  // The designer Design() has open at the moment (nullptr when none): a test drives the modal
  // window through it.
  ReportDesigner* OpenDesigner() const { return designer_; }
  // A modal error message box.
  void ShowError(const std::string& message) override;
  // From the next idle moment of the main loop on, the renderer starts its web process and lays
  // `html` out once; a receipt asked for meanwhile waits for that instead of starting anew.
  void Prepare(const std::string& html) override;
  bool Printing() const override { return printing_; }
  // True while the renderer's web process is up with a page laid out (tests, benchmarks).
  bool RendererReady() const;
  // True while the renderer's view lives in the page's web process (tests).
  bool RendererInPageProcess() const;

  // The id CUPS gave the last job (0 before the first).
  int LastJobId() const { return lastJob_; }

 private:
  // The renderer for this receipt: the page's process's, unless that is held.
  HtmlToPdf& RendererForNow();
  struct Rendered {
    double heightMm;
    std::string pdfPath;  // the file the receipt is in
  };
  // Into `pdfPath`, or into `sparePdfPath` when laid out a second time elsewhere.
  Rendered Render(const std::string& html, int paperWidthMm, const std::string& pdfPath,
                  const std::string& sparePdfPath);

  std::string folder_;
  SharedWebProcess pageProcess_;
  RenderTimeouts timeouts_;
  std::unique_ptr<HtmlToPdf> renderer_;  // created with the first receipt or Prepare
  std::unique_ptr<HtmlToPdf> isolated_;  // while the page's process cannot be used
  int lastJob_ = 0;
  bool printing_ = false;
  unsigned prepareSource_ = 0;
  std::string prepareHtml_;
  ReportDesigner* designer_ = nullptr;
};

}  // namespace tavro
