// The system's printers through libcups: the list with its default, and sending a finished PDF
// to a queue. The server is libcups' own choice (CUPS_SERVER, client.conf, the local socket).
#pragma once

#include <string>

#include "printing/PrinterChoice.h"

namespace tavro {

// Printers (not their instances) in the order CUPS lists them, and the default printer.
PrinterSet CupsPrinters();

// A job a queue has taken.
struct CupsJob {
  int id = 0;
  bool held = false;  // the queue is paused: the job waits in it until the queue is resumed
};

// Sends a PDF file to `printer` on paper `widthMm` × `heightMm` (the "media" option). Returns the
// job; throws PrintError when the queue does not take the job.
CupsJob CupsSendPdf(const std::string& printer, const std::string& pdfPath,
                    const std::string& title, double widthMm, double heightMm);

// Why `printer` refused a job, in words for the cashier, from CUPS' IPP status.
std::string RefusalReason(const std::string& printer, int ippStatus);

// The media name of roll paper of that size ("Custom.58x120mm").
std::string RollMedia(double widthMm, double heightMm);

}  // namespace tavro
