// The system's printers through libcups: the list with its default, and sending a finished PDF
// to a queue. The server is libcups' own choice (CUPS_SERVER, client.conf, the local socket).
#pragma once

#include <string>

#include "printing/PrinterChoice.h"

namespace tavro {

// Printers (not their instances) in the order CUPS lists them, and the default printer.
PrinterSet CupsPrinters();

// Sends a PDF file to `printer` on paper `widthMm` × `heightMm` (the "media" option). Returns the
// job id; throws PrintError when the queue does not take the job or keeps it paused.
int CupsSendPdf(const std::string& printer, const std::string& pdfPath, const std::string& title,
                double widthMm, double heightMm);

// Why `printer` refused a job, in words for the cashier, from CUPS' IPP status.
std::string RefusalReason(const std::string& printer, int ippStatus);

// The media name of roll paper of that size ("Custom.58x120mm").
std::string RollMedia(double widthMm, double heightMm);

}  // namespace tavro
