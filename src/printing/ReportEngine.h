// What the receipts need of a report engine: the installed printers, printing filled HTML on one
// of them without any dialog, and the modal template designer. The WebKit/CUPS engine implements
// it (printing/gtk/); receipts themselves need no display.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/ReceiptKind.h"
#include "printing/ItemList.h"
#include "printing/PrinterChoice.h"
#include "printing/ReceiptData.h"
#include "printing/ReportTemplate.h"
#include "printing/ReportVariables.h"

namespace tavro {

// A receipt that did not reach its printer. Reason() says why in words for the cashier, naming the
// printer; what() adds the printing system's own detail for the log.
class PrintError : public std::runtime_error {
 public:
  PrintError(const std::string& reason, const std::string& detail)
      : std::runtime_error(detail.empty() ? reason : reason + "：" + detail), reason_(reason) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// How a printer's queue took a job: to print it, or to keep it until someone resumes the paused
// queue (it prints then, without being sent again).
enum class JobState { Queued, Held };

// What the designer is opened with.
struct DesignRequest {
  std::string path;  // the template file, edited in place
  ReceiptKind kind = ReceiptKind::Sales;
  ReportTemplate tpl;               // the file as loaded
  ReceiptData sample;               // built-in sample data
  std::optional<ReceiptData> last;  // the last receipt of this kind, when there has been one
  std::string defaultHtml;          // the template installed with the station ("" when none)
  std::string folder;               // the station's, where receipts' pictures are (with its '/')
};

class ReportEngine {
 public:
  virtual ~ReportEngine() = default;

  // The printers the system offers now, in its order, with its default.
  virtual PrinterSet Printers() = 0;
  // Prints a filled template on `printer` (an installed printer's name), on roll paper
  // `paperWidthMm` wide and as long as the content. Returns when the printer's queue has taken the
  // job, saying whether the queue holds it; throws PrintError when it has not (std::runtime_error
  // when the receipt could not be made at all).
  virtual JobState PrintHtml(const std::string& html, int paperWidthMm, const std::string& printer,
                             const std::string& title) = 0;
  // Opens the modal designer on the template file of the request; returns when the user closes it.
  virtual void Design(const DesignRequest& request) = 0;
  // Tells the cashier why what they asked for cannot be done, and returns once they have read
  // it. An engine without a screen has nobody to tell.
  virtual void ShowError(const std::string& /*message*/) {}
  // Starts, in the background, what the first receipt like `html` (a filled template, or empty)
  // would otherwise have to start, so that it prints as fast as later ones; returns at once.
  virtual void Prepare(const std::string& /*html*/) {}
  // True while PrintHtml runs (it runs nested main loops meanwhile); it prints one at a time.
  virtual bool Printing() const { return false; }
};

}  // namespace tavro
