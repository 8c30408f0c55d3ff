// Sales and shift-handover receipts: a request from the page becomes the item list and the report
// variables, and the matching template from the station's folder is printed on the named printer
// without a dialog, or opened in the designer. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.h"
#include "base/ReceiptKind.h"
#include "printing/ItemList.h"
#include "printing/ReceiptData.h"
#include "printing/ReportEngine.h"
#include "printing/ReportVariables.h"

namespace tavro {

// Category under which the designer lists the receipts' variables.
inline constexpr const char* kVarCategory = "变量";

// Page-named printers that are missing, each told to the cashier once a run; names past this many
// are no longer told (counted, and logged once).
inline constexpr size_t kMaxMissingPrintersTold = 32;
// The longest printer name that goes into a log entry or an alert (a CUPS name is at most 127
// characters; the page may send anything).
inline constexpr size_t kMaxPrinterNameShown = 200;

// What became of a receipt that was to be printed.
struct PrintOutcome {
  enum class State { Sent, Held, Failed };
  State state = State::Sent;
  // For the page: "已发送到打印机“…”", "已加入打印队列，打印机暂停", or the failure as the cashier
  // sees it ("打印失败：…").
  std::string text;
  bool Ok() const { return state != State::Failed; }
};

// The variables a receipt of that kind sets, in the order it adds them (the category apart).
const std::vector<std::string>& ReceiptVariableNames(ReceiptKind kind);

class Receipts {
 public:
  // `engine` may be null: then receipts only set the variables and the item list. `vars` is the
  // station's table of report variables, which it keeps for its run; the templates are in the
  // station's `folder` (with its trailing '/').
  Receipts(ReportEngine* engine, ReportVariables& vars, std::string folder);

  // Fills the item list and the variables from a request of that kind, then prints the kind's
  // template on `printName` (see ChoosePrinter), or with `openDesigner` opens the designer on it. A
  // missing template prints or opens nothing. No failure leaves this call: a print that did not
  // happen (no template, a template that cannot be used, no printer, a queue that refuses the job)
  // is written to the error log and told to onPrintFailed. A job a paused queue holds is no
  // failure: a warning entry, and onNotice. So is a page-named printer that is not installed: the
  // default printer prints, a warning entry names both, and onNotice is told once a run per missing
  // name. Returns what became of the receipt; nothing for the designer and without an engine.
  std::optional<PrintOutcome> PrintOrOpenDesigner(const Json& json, ReceiptKind kind,
                                                  bool openDesigner, const std::string& printName);
  // Only fills the item list and the variables from a request of that kind, as
  // PrintOrOpenDesigner does.
  void Fill(const Json& json, ReceiptKind kind);
  // Category "变量", then "时间" (local time now), "收银员", "合计", "数量".
  void AddPrintVar(const std::string& user, double sumJe, int32_t sumNum);
  // Category "变量", then the nine shift variables, all as text.
  void AddPrintJbVar(const Json& json);

  // Fills and prints a receipt from a request text as the page sends it, as PrintOrOpenDesigner
  // does. A request text that is not a JSON object does nothing at all (and returns nothing).
  std::optional<PrintOutcome> PrintReceipt(std::string_view jsonText, ReceiptKind kind,
                                           const std::string& printName);
  // The printer list as JSON text ([{"name":"..."}], plain ASCII), read from the system at the
  // first call and kept from then on.
  std::string PrinterNamesJson();
  // Opens the designer on the template of that kind with the sample data (and the last receipt of
  // that kind, when there has been one) to preview with; the station's variables stay as they
  // are. Returns when it closes.
  void EditReceiptTemplate(ReceiptKind kind);
  // Lets the engine start, in the background, what the first sales receipt needs (called once
  // the page has loaded). A missing or unusable template still gets the renderer started.
  void PrepareFirstReceipt();

  // Told, in words for the cashier, why a receipt was not printed ("打印失败：…", naming the
  // printer when one was chosen).
  std::function<void(const std::string&)> onPrintFailed;
  // Told, in words for the cashier, what they should know of a receipt that did print or will:
  // it waits in a paused queue, or went to the default printer instead of a missing one.
  std::function<void(const std::string&)> onNotice;

  const ItemList& Items() const { return items_; }
  const ReportVariables& Variables() const { return vars_; }
  // What the last receipt of that kind asked for was filled from (none before the first).
  const std::optional<ReceiptData>& LastReceipt(ReceiptKind kind) const {
    return last_[IndexOf(kind)];
  }
  // Local time source for "时间" (tests).
  void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

 private:
  void XiaoShou(const Json& json);
  void JiaoBan(const Json& json);
  std::optional<PrintOutcome> LoadPrintOrDesign(ReceiptKind kind, bool openDesigner,
                                                const std::string& printName);
  // Logs a receipt that was not printed (`logText`) and tells onPrintFailed (`reason`).
  PrintOutcome PrintFailed(const std::string& reason, const std::string& logText);
  // The page named a printer that is not installed and `used` prints instead.
  void PrinterMissing(const std::string& asked, const std::string& used, const char* title);
  void Notice(const std::string& text);

  ReportEngine* engine_;
  ReportVariables& vars_;
  std::string folder_;
  ItemList items_;
  std::function<std::time_t()> clock_;
  std::optional<std::string> printNames_;
  std::optional<ReceiptData> last_[2];
  std::set<std::string> missingTold_;  // at most kMaxMissingPrintersTold
  size_t missingNotTold_ = 0;
};

// "YYYY-MM-DD HH:MM:SS" of a moment in local time.
std::string LocalTimeText(std::time_t t);

}  // namespace tavro
