/*
 * Lists the print queues, sends a finished PDF to one of them and words a refusal for the cashier.
 * A send builds the job options, submits the file, and either throws PrintError with the text of
 * RefusalReason or looks the queue up again to see whether it is stopped. No state is kept between
 * calls.
 */
#include "printing/gtk/CupsPrinters.h"

#include <cups/cups.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "printing/ReportEngine.h"

namespace tavro {
namespace {

// Owns the list cupsGetDests2 returns.
class CupsDests {
 public:
  CupsDests() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
  ~CupsDests() { cupsFreeDests(count_, dests_); }
  CupsDests(const CupsDests&) = delete;
  CupsDests& operator=(const CupsDests&) = delete;
  int Count() const { return count_; }
  cups_dest_t* Dests() const { return dests_; }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

}  // namespace

PrinterSet CupsPrinters() {
  CupsDests dests;
  PrinterSet set;
  for (int i = 0; i < dests.Count(); ++i) {
    const cups_dest_t& d = dests.Dests()[i];
    // An instance is a saved option set of the same queue, so listing it would repeat the name.
    if (d.instance == nullptr) set.names.emplace_back(d.name);
  }
  // The user's default (lpoptions, PRINTER, LPDEST) first, then the server's.
  if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, dests.Count(), dests.Dests())) {
    // This entry points into the list that `dests` owns, so it is not freed here. Without a
    // default, the name stays unset.
    set.defaultName = d->name;
  }
  return set;
}

// Height rounds up so the last line still fits on the page; width goes to the nearest millimetre:
// 57.6 × 119.2 gives "Custom.58x120mm".
std::string RollMedia(double widthMm, double heightMm) {
  return "Custom." + std::to_string(static_cast<long>(std::lround(widthMm))) + "x" +
         std::to_string(static_cast<long>(std::ceil(heightMm))) + "mm";
}

CupsJob CupsSendPdf(const std::string& printer, const std::string& pdfPath,
                    const std::string& title, double widthMm, double heightMm) {
  cups_option_t* options = nullptr;
  int count = 0;
  // cupsAddOption copies the strings, so the temporary is fine here; it may move the array, and
  // returns the new count for the next call.
  count = cupsAddOption("media", RollMedia(widthMm, heightMm).c_str(), count, &options);
  count = cupsAddOption("document-format", "application/pdf", count, &options);
  int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), pdfPath.c_str(), title.c_str(),
                           count, options);
  cupsFreeOptions(count, options);
  if (job <= 0) {
    // Read the error before any other CUPS request, which would replace it.
    const ipp_status_t status = cupsLastError();
    const char* why = cupsLastErrorString();
    throw PrintError(
        RefusalReason(printer, status),
        "printer " + printer + " did not take the job: " + (why ? why : "unknown error"));
  }
  // A paused queue takes the job and keeps it: nothing comes out until someone resumes it, and
  // then it does, so the caller must not call it a failure (the cashier would print it twice).
  CupsJob taken{job, false};
  // Unlike the entry in CupsPrinters, this one is the caller's to free. If the lookup fails, the
  // job still counts as taken and `held` stays false.
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr)) {
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    // The state arrives as decimal text: "5" is stopped, "3" (idle) is not.
    taken.held = state != nullptr && std::atoi(state) == IPP_PSTATE_STOPPED;
    cupsFreeDests(1, dest);
  }
  return taken;
}

std::string RefusalReason(const std::string& printer, int ippStatus) {
  const std::string name = "打印机“" + printer + "”";
  switch (ippStatus) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      return name + "拒绝接受打印任务（已被设为不接受任务），请在打印机设置中恢复接受任务";
    case IPP_STATUS_ERROR_NOT_FOUND:
      return "找不到" + name + "，请检查打印机名称";
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return "打印服务 CUPS 没有运行或无法连接，" + name + "没有收到小票";
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_FORBIDDEN:
      return name + "不允许本账户打印";
    default:
      return name + "没有接受打印任务";
  }
}

}  // namespace tavro
