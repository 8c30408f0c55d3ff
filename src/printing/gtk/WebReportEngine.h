// The station's report engine: receipts rendered by WebKit to PDF and sent to the printer with
// libcups, and the template designer. Main thread only; GTK must be initialised.
#pragma once

#include <memory>

#include "printing/ReportEngine.h"

namespace tavro {

class THtmlToPdf;

class TWebReportEngine : public TReportEngine {
 public:
  TWebReportEngine();
  ~TWebReportEngine() override;

  TPrinterSet Printers() override;
  void PrintHtml(const std::string& html, int paperWidthMm, const std::string& printer,
                 const std::string& title) override;
  void Design(const std::string& path, const TReportTemplate& tpl, const TReportVariables& vars,
              const TItemList& items) override;

  // The id CUPS gave the last job (0 before the first).
  int LastJobId() const { return lastJob_; }

 private:
  std::unique_ptr<THtmlToPdf> renderer_;  // created with the first receipt
  int lastJob_ = 0;
  bool printing_ = false;
};

}  // namespace tavro
