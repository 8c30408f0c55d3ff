#include "printing/gtk/CupsPrinters.h"

#include <cups/cups.h>

#include <cmath>
#include <stdexcept>

namespace tavro {
namespace {

// Owns the list cupsGetDests2 returns.
class TDests {
 public:
  TDests() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
  ~TDests() { cupsFreeDests(count_, dests_); }
  TDests(const TDests&) = delete;
  TDests& operator=(const TDests&) = delete;
  int Count() const { return count_; }
  cups_dest_t* Dests() const { return dests_; }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

}  // namespace

TPrinterSet CupsPrinters() {
  TDests dests;
  TPrinterSet set;
  for (int i = 0; i < dests.Count(); ++i) {
    const cups_dest_t& d = dests.Dests()[i];
    if (d.instance == nullptr) set.names.emplace_back(d.name);
  }
  // The user's default (lpoptions, PRINTER, LPDEST) first, then the server's.
  if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, dests.Count(), dests.Dests())) {
    set.defaultName = d->name;
  }
  return set;
}

std::string RollMedia(double widthMm, double heightMm) {
  return "Custom." + std::to_string(static_cast<long>(std::lround(widthMm))) + "x" +
         std::to_string(static_cast<long>(std::ceil(heightMm))) + "mm";
}

int CupsSendPdf(const std::string& printer, const std::string& pdfPath, const std::string& title,
                double widthMm, double heightMm) {
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("media", RollMedia(widthMm, heightMm).c_str(), count, &options);
  count = cupsAddOption("document-format", "application/pdf", count, &options);
  int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), pdfPath.c_str(), title.c_str(),
                           count, options);
  cupsFreeOptions(count, options);
  if (job <= 0) {
    const char* why = cupsLastErrorString();
    throw std::runtime_error("printer " + printer +
                             " did not take the job: " + (why ? why : "unknown error"));
  }
  return job;
}

}  // namespace tavro
