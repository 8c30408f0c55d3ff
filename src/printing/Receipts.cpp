/*
 * Turns a request from the page into a printed receipt, or opens the receipt's template in the
 * designer. Filling writes the shared variables and item list, and the printing step then reads
 * them, so a receipt must be filled before its template is. Printing problems travel up as
 * exceptions, which one place turns into an outcome, a log entry and a message for the cashier.
 * The template is read from disk anew for each receipt, while the printer list given to the page
 * is kept after the first success.
 */
#include "printing/Receipts.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "base/Log.h"
#include "base/Narrow.h"
#include "printing/DefaultTemplates.h"
#include "printing/ReceiptSample.h"
#include "printing/TemplateText.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kJsGetPrintNamesTag = "JsGetPrintNames";
constexpr std::string_view kPrepareFirstReceiptTag = "PrepareFirstReceipt";
// Used for both receipt kinds and for the designer, not for sales receipts alone.
constexpr std::string_view kPrintXiaoShouTableTag = "PrintXiaoShouTable";
namespace {

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give
// -1294967296.
int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// stat follows links, so a link to a regular file counts; a folder, or a path that cannot be
// looked up, does not.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const Json* GoodsList(const Json& json) {
  const Json* list = JsonMember(json, "goods_list");
  return list != nullptr && list->is_array() ? list : nullptr;
}

}  // namespace

// Kept by hand in step with XiaoShou and JiaoBan: a variable added, renamed or moved there has to
// change here too.
const std::vector<std::string>& ReceiptVariableNames(ReceiptKind kind) {
  static const std::vector<std::string> kXiaoShou = {"订单类型", "支付方式", "合计", "时间",
                                                     "收银员",   "数量",     "抬头"};
  static const std::vector<std::string> kJiaoBan = {
      "当班接班班时间", "当班交班班时间", "备注",       "下班接班人", "当班交班人",
      "总收入",         "现金收入",       "非现金收入", "其他收入",   "抬头"};
  return kind == ReceiptKind::Sales ? kXiaoShou : kJiaoBan;
}

std::string LocalTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The engine is not owned, and `vars` is held by reference, so both must outlive this object.
Receipts::Receipts(ReportEngine* engine, ReportVariables& vars, std::string folder)
    : engine_(engine),
      vars_(vars),
      folder_(std::move(folder)),
      clock_([] { return std::time(nullptr); }) {}

void Receipts::AddPrintVar(const std::string& user, double sumJe, int32_t sumNum) {
  vars_.AddCategory(kVarCategory);
  // The time of filling, taken from clock_; the request has no say in it.
  vars_.SetText("时间", LocalTimeText(clock_()));
  vars_.SetText("收银员", user);
  vars_.SetFloat("合计", sumJe);
  vars_.SetInteger("数量", sumNum);
}

void Receipts::AddPrintJbVar(const Json& json) {
  vars_.AddCategory(kVarCategory);
  // Both shift times come from the request as text, unlike "时间", which comes from clock_.
  vars_.SetText("当班接班班时间", JsonText(json, "shangbantime"));
  vars_.SetText("当班交班班时间", JsonText(json, "endtime"));
  vars_.SetText("备注", JsonText(json, "beizhu"));
  vars_.SetText("下班接班人", JsonText(json, "jbyg_str"));
  vars_.SetText("当班交班人", JsonText(json, "dbyg_str"));
  vars_.SetText("总收入", JsonText(json, "sum_sr_je"));
  vars_.SetText("现金收入", JsonText(json, "sumje_cash"));
  vars_.SetText("非现金收入", JsonText(json, "sumje_nocash"));
  vars_.SetText("其他收入", JsonText(json, "sumje_other"));
}

void Receipts::XiaoShou(const Json& json) {
  std::string user = JsonText(json, "operate");
  // The list is shared by both kinds and Append only adds, so without this the lines of the
  // receipt before would be printed again.
  items_.Clear();
  if (const Json* list = GoodsList(json)) {
    for (const Json& line : *list) {
      ItemRow row;
      row.name = JsonText(line, "goods_name");
      row.num = ToInt32(JsonInt(line, "sellNum"));
      row.price = JsonNumber(line, "shou_price");
      row.total = JsonNumber(line, "totalPrice");
      items_.Append(std::move(row));
    }
  }
  double sumJe = JsonNumber(json, "sumje");
  int32_t sumNum = ToInt32(JsonInt(json, "sumNum"));

  int64_t orderType = JsonInt(json, "ordertype");
  // An order type other than 1 or 2 leaves the text empty, while an unlisted payment type is
  // named: 3 gives "" here but "其他" below.
  vars_.SetText("订单类型", orderType == 1 ? "销售" : orderType == 2 ? "退货" : "");
  int64_t payType = JsonInt(json, "paytype");
  vars_.SetText("支付方式", payType == 1 ? "现金" : payType == 2 ? "收款码" : "其他");
  // AddPrintVar sets the same value again. Setting it here first puts "合计" ahead of "时间", the
  // order ReceiptVariableNames gives.
  vars_.SetFloat("合计", sumJe);
  AddPrintVar(user, sumJe, sumNum);
  vars_.SetText("抬头", JsonText(json, "xiaoshoutaitou"));
}

void Receipts::JiaoBan(const Json& json) {
  AddPrintJbVar(json);
  // Cleared before the switch is looked at: a handover without goods lines must not show those of
  // the last sale.
  items_.Clear();
  if (JsonBool(json, "jbxiaoshoudayin")) {
    if (const Json* list = GoodsList(json)) {
      for (const Json& line : *list) {
        ItemRow row;
        row.name = JsonText(line, "goods_name");
        row.num = ToInt32(JsonInt(line, "xiaoshou_num"));
        row.price = JsonNumber(line, "shou_price");
        // In a goods line of this request "sumje" is the line's total; in a sales request the same
        // key, at the top level, is the total of the whole receipt.
        row.total = JsonNumber(line, "sumje");
        items_.Append(std::move(row));
      }
    }
  }
  // Both kinds write "抬头", each from its own key, so it holds the header of whichever was filled
  // last.
  vars_.SetText("抬头", JsonText(json, "jiaobantaitou"));
}

void Receipts::Fill(const Json& json, ReceiptKind kind) {
  if (kind == ReceiptKind::Sales) {
    XiaoShou(json);
  } else {
    JiaoBan(json);
  }
}

std::optional<PrintOutcome> Receipts::PrintOrOpenDesigner(const Json& json, ReceiptKind kind,
                                                          bool openDesigner,
                                                          const std::string& printName) {
  try {
    Fill(json, kind);
    // A real receipt: the designer may preview with what it was filled from.
    if (!openDesigner) last_[IndexOf(kind)] = ReceiptData{vars_, items_};
    // last_ is already set for a real receipt, so one that now fails to print can still be
    // previewed in the designer.
    return LoadPrintOrDesign(kind, openDesigner, printName);
  } catch (const PrintError& e) {
    // PrintError has its own handler because it carries two texts: the reason goes to the cashier,
    // what() to the log. Other exceptions get a general reason, and only their log text tells
    // more.
    return PrintFailed(e.Reason(), e.what());
  } catch (const std::exception& e) {
    if (!openDesigner) return PrintFailed("小票未能生成", std::string("小票未能生成：") + e.what());
    LogError(kPrintXiaoShouTableTag, e.what());
  } catch (...) {
    if (!openDesigner) return PrintFailed("小票未能生成", "小票未能生成：unknown error");
    LogError(kPrintXiaoShouTableTag, "unknown error");
  }
  return std::nullopt;
}

// The log entry is written before the callback runs, and a std::exception from the callback is
// only logged, so the caller still gets the Failed outcome.
PrintOutcome Receipts::PrintFailed(const std::string& reason, const std::string& logText) {
  LogError(kPrintXiaoShouTableTag, "打印失败：" + logText);
  PrintOutcome outcome{PrintOutcome::State::Failed, "打印失败：" + reason};
  if (!onPrintFailed) return outcome;
  try {
    onPrintFailed(outcome.text);
  } catch (const std::exception& e) {
    LogError(kPrintXiaoShouTableTag, e.what());
  }
  return outcome;
}

// Runs in the middle of printing: an exception let out of here would make PrintOrOpenDesigner
// report a receipt as failed although it was queued or could still be printed.
void Receipts::Notice(const std::string& text) {
  if (!onNotice) return;
  try {
    onNotice(text);
  } catch (const std::exception& e) {
    LogError(kPrintXiaoShouTableTag, e.what());
  }
}

void Receipts::PrinterMissing(const std::string& asked, const std::string& used,
                              const char* title) {
  // The shortened name is also the key in missingTold_, so long names that are cut to the same
  // text count as one printer.
  const std::string shown = CutUtf8(asked, kMaxPrinterNameShown, "…");
  // Logged for every receipt concerned; only the notice to the cashier is limited to once per
  // name.
  LogWarning(kPrintXiaoShouTableTag, "页面指定的打印机“" + shown + "”没有安装，" + title +
                                         "改在默认打印机“" + used + "”上打印");
  // Every receipt goes the same way until the page is corrected: the cashier hears it once.
  if (missingTold_.count(shown) != 0) return;
  // Keeps the set from growing when the page sends ever new names. With 32 names told, the 33rd
  // adds one log line about the limit and later new ones only raise the counter.
  if (missingTold_.size() >= kMaxMissingPrintersTold) {
    if (missingNotTold_++ == 0) {
      LogWarning(kPrintXiaoShouTableTag, "页面指定的未安装打印机已超过 " +
                                             std::to_string(kMaxMissingPrintersTold) +
                                             " 个，其余不再提示");
    }
    return;
  }
  missingTold_.insert(shown);
  Notice("收银页面指定的打印机“" + shown + "”没有安装，小票改在默认打印机“" + used +
         "”上打印。请在收银页面中重新选择打印机。");
}

// Works in a fixed order: template file, engine, printer, filling, job. The first step that fails
// decides what the cashier is told, and nothing reaches the queue before all the others have
// succeeded.
std::optional<PrintOutcome> Receipts::LoadPrintOrDesign(ReceiptKind kind, bool openDesigner,
                                                        const std::string& printName) {
  const char* title = ReceiptKindName(kind);
  const std::string templateName = ReceiptTemplateName(kind);
  std::string path = folder_ + templateName;
  // Whose printer a failure names: the page's choice, else whatever the template would pick.
  const std::string asked = printName.empty() ? "" : "打印机“" + printName + "”的";
  if (!IsRegularFile(path)) {
    // The designer cannot create a template; a receipt without one is a fault to report.
    if (!openDesigner) {
      throw PrintError("找不到小票模板 " + path + "，" + asked + title + "未打印", "");
    }
    return std::nullopt;
  }
  ReportTemplate tpl;
  try {
    tpl = ReportTemplate::Load(path);
  } catch (const TemplateNotHtml& e) {
    // An old report file under the template's name: nothing of it is printed or edited.
    if (openDesigner) {
      LogError(kPrintXiaoShouTableTag, std::string(e.what()) + "，未打开设计器");
      if (engine_ != nullptr) {
        engine_->ShowError(std::string(e.what()) +
                           "，无法编辑。\n请换成 HTML 格式的模板（例如本程序自带的模板）。");
      }
      return std::nullopt;
    }
    throw PrintError(std::string(e.what()) + "，" + asked + title + "未打印", "");
  } catch (const std::exception& e) {
    // Passed on unchanged, since the callers only log it when the designer was asked for.
    if (openDesigner) throw;
    throw PrintError("小票模板 " + path + " 无法读取，" + asked + title + "未打印", e.what());
  }
  // Tested only after the template has loaded, so a missing or unreadable template is reported
  // even without an engine.
  if (engine_ == nullptr) return std::nullopt;
  if (openDesigner) {
    DesignRequest request;
    request.path = path;
    request.folder = folder_;
    request.kind = kind;
    // tpl is moved from here and must not be used afterwards; this branch returns before the
    // printing code below needs it.
    request.tpl = std::move(tpl);
    request.sample = SampleReceiptData(kind, clock_());
    request.last = last_[IndexOf(kind)];
    // Empty when the program has no built-in template of that name.
    request.defaultHtml = DefaultTemplate(templateName).value_or("");
    engine_->Design(request);
    return std::nullopt;
  }
  // The engine is asked for each receipt; the list kept in printNames_ is for the page only and
  // may be older.
  std::optional<std::string> printer = ChoosePrinter(engine_->Printers(), printName, tpl.Printer());
  if (!printer) {
    throw PrintError(std::string(title) + "没有打印：没有可用的打印机（打印服务 CUPS " +
                         "未运行，或没有安装打印机）",
                     std::string(templateName) + ": no printer installed");
  }
  // With no name from the page, the template's or the default printer is the expected choice, so
  // there is nothing to tell.
  if (!printName.empty() && *printer != printName) PrinterMissing(printName, *printer, title);
  std::string html;
  size_t rowsLeftOut = 0;
  try {
    html = tpl.Fill(vars_, items_, &rowsLeftOut);
  } catch (const std::exception& e) {
    throw PrintError(std::string(title) + "没有发送到打印机“" + *printer + "”：小票模板 " +
                         templateName + " 有错误，请在模板设计器中改正",
                     e.what());
  }
  // Too many rows do not count as a failure: the entry is logged and the shortened receipt is
  // still printed.
  if (rowsLeftOut > 0) {
    LogError(kPrintXiaoShouTableTag, std::string(title) + "过长：共 " +
                                         std::to_string(items_.Rows().size()) + " 行，只打印前 " +
                                         std::to_string(kMaxReceiptRows) + " 行，以下 " +
                                         std::to_string(rowsLeftOut) + " 行未打印");
  }
  JobState state = JobState::Queued;
  try {
    // A PrintError already has its words for the cashier and passes unchanged; any other exception
    // is wrapped so that the message names the printer.
    state = engine_->PrintHtml(html, tpl.PaperWidth(), *printer, title);
  } catch (const PrintError&) {
    throw;
  } catch (const std::exception& e) {
    throw PrintError(std::string(title) + "没有发送到打印机“" + *printer + "”：小票未能生成",
                     e.what());
  }
  if (state == JobState::Held) {
    // It prints once the queue is resumed: printing it again would give two.
    LogWarning(kPrintXiaoShouTableTag, std::string(title) + "已加入打印机“" + *printer +
                                           "”的打印队列，打印机已暂停，恢复后才会打出");
    Notice("打印机“" + *printer + "”已暂停：" + title +
           "在打印队列中等待，恢复打印机后会自动打出，请不要重复打印。");
    // Held counts as Ok(), because the job is already in the queue.
    return PrintOutcome{PrintOutcome::State::Held, "已加入打印队列，打印机暂停"};
  }
  return PrintOutcome{PrintOutcome::State::Sent, "已发送到打印机“" + *printer + "”"};
}

std::optional<PrintOutcome> Receipts::PrintReceipt(std::string_view jsonText, ReceiptKind kind,
                                                   const std::string& printName) {
  std::optional<Json> request = JsonParseObject(jsonText);
  if (!request) return std::nullopt;
  return PrintOrOpenDesigner(*request, kind, false, printName);
}

std::string Receipts::PrinterNamesJson() {
  // Only a success is kept. After an exception printNames_ stays unset and the next call asks
  // again, but a "[]" from a system without printers is kept like any other answer.
  if (!printNames_) {
    try {
      printNames_ = PrintNamesText(engine_ != nullptr ? engine_->Printers().names
                                                      : std::vector<std::string>{});
    } catch (const std::exception& e) {
      LogError(kJsGetPrintNamesTag, e.what());
      return "[]";
    }
  }
  return *printNames_;
}

void Receipts::EditReceiptTemplate(ReceiptKind kind) {
  try {
    // Called directly, not through PrintOrOpenDesigner, so no request is filled in and vars_,
    // items_ and last_ keep the values of the last receipt.
    LoadPrintOrDesign(kind, true, "");
  } catch (const std::exception& e) {
    LogError(kPrintXiaoShouTableTag, e.what());
  } catch (...) {
    LogError(kPrintXiaoShouTableTag, "unknown error");
  }
}

void Receipts::PrepareFirstReceipt() {
  if (engine_ == nullptr) return;
  std::string html;
  try {
    // The sales template as it stands (its fonts are what the first receipt needs); a template
    // that cannot be used is reported when a receipt is asked for, not here.
    std::string path = folder_ + kXiaoShouTemplate;
    if (IsRegularFile(path)) html = ReportTemplate::Load(path).Fill(vars_, items_);
  } catch (const std::exception&) {
    // An empty page still goes to Prepare below. The two steps have separate try blocks so that a
    // bad template cannot keep the renderer from starting.
    html.clear();
  }
  try {
    engine_->Prepare(html);
  } catch (const std::exception& e) {
    LogError(kPrepareFirstReceiptTag, e.what());
  }
}

}  // namespace tavro
