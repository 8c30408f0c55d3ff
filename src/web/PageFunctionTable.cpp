#include "web/PageFunctionTable.h"

#include "base/Log.h"
#include "base/StationConfig.h"
#include "web/FileChooser.h"
#include "web/PageBridgeProtocol.h"
#include "web/PageFunctions.h"
#include "web/PageWindow.h"
#include "web/StationServices.h"

namespace tavro {
namespace {

constexpr PageFunctionInfo kTable[] = {
    {"JsMoveFrm", 2, "", true, nullptr,
     [](PageCall& c, PageReply& reply) {
       // The closure takes ownership of the reply, so the answer can be given when DragMove calls
       // back, even if this handler has returned by then.
       c.window.DragMove([reply = std::move(reply)] { reply(PageValue::Undefined()); });
     }},
    {"JsMinFrm", 0, "", false,
     [](PageCall& c) {
       c.window.Minimize();
       return PageValue::Undefined();
     }},
    {"JsMaxFrm", 0, "", false,
     [](PageCall& c) {
       c.window.Maximize();
       return PageValue::Undefined();
     }},
    // Returns once the receipt waits to print: it is laid out in the page's own web process.
    {"JsPrintReport", 3, "tit", false,
     [](PageCall& c) {
       // A kind the station does not know prints nothing.
       if (auto kind = ReceiptKindOf(c.Int(1)))
         c.services.PrintReceipt(c.Text(0), *kind, c.Text(2));
       return PageValue::Undefined();
     }},
    {"JsGetExeStr", 0, "", false, [](PageCall&) { return PageValue::Text(JsGetExeStr()); }},
    {"JsReadIni", 2, "tt", false,
     [](PageCall& c) {
       return PageValue::Text(
           PageReadIni(ConfigPath(c.functions.Folder(), kCofinIni), c.Text(0), c.Text(1)));
     }},
    {"JsWriteIni", 3, "ttt", false,
     [](PageCall& c) {
       return PageWriteSetting(c.functions.Folder(), kCofinIni, c.Text(0), c.Text(1), c.Text(2));
     }},
    // The grow step redraws the window before returning.
    {"JsLoginSaveAccWbid", 2, "ti", true,
     [](PageCall& c) {
       c.window.ResizeAfterLogin();
       const std::string account = c.Text(0);
       const int32_t wbid = c.Int(1);
       c.services.LogInAccount(account, wbid);
       return PageValue::Undefined();
     }},
    {"JsCloseFrm", 0, "", false,
     [](PageCall& c) {
       c.window.Hide();
       return PageValue::Undefined();
     }},
    {"JsEditXiaoShouReport", 0, "", true,
     [](PageCall& c) {
       c.services.EditReceiptTemplate(ReceiptKind::Sales);
       return PageValue::Undefined();
     }},
    {"JsEditJiaoBanReport", 0, "", true,
     [](PageCall& c) {
       c.services.EditReceiptTemplate(ReceiptKind::ShiftHandover);
       return PageValue::Undefined();
     }},
    {"JsGetFileName", 0, "", true,
     [](PageCall& c) {
       if (auto path = c.chooser.ChooseFile()) {
         if (auto described = DescribeChosenFile(*path)) return PageValue::Text(*described);
       }
       return PageValue::Undefined();
     }},
    {"JsActiveFrm", 0, "", false,
     [](PageCall& c) {
       c.window.BringToFrontAndFocusPage();
       return PageValue::Undefined();
     }},
    {"JsGetFileBase64", 1, "t", false,
     [](PageCall& c) { return PageValue::Text(FileToBase64(c.Text(0), c.functions.Folder())); }},
    {"JsGetPrintNames", 0, "", false,
     [](PageCall& c) { return PageValue::Text(c.services.PrinterNamesJson()); }},
    {"JsWriteLog", 1, "t", false,
     [](PageCall& c) {
       LogInfo(kNoTag, c.Text(0));
       return PageValue::Undefined();
     }},
    // Closes the window after the page has its answer.
    {"JsExitExe", 0, "", true, nullptr,
     [](PageCall& c, PageReply& reply) {
       reply(PageValue::Undefined());
       c.window.Close();
     }},
    {"JsJiamiStr", 1, "t", false,
     [](PageCall& c) { return PageValue::Text(JsJiamiStr(c.Text(0), c.functions.PageKey())); }},
    {"JsJiemiStr", 1, "t", false,
     [](PageCall& c) { return PageValue::Text(JsJiemiStr(c.Text(0), c.functions.PageKey())); }},
    {"JsGetHttpSend", 1, "t", true, nullptr,
     [](PageCall& c, PageReply& reply) { c.functions.Forward(c.Text(0), std::move(reply)); }},
    {"JsReadSetConfigIni", 2, "tt", false,
     [](PageCall& c) {
       return PageValue::Text(
           PageReadIni(ConfigPath(c.functions.Folder(), kSetConfigIni), c.Text(0), c.Text(1)));
     }},
    {"JsWriteSetConfigIni", 3, "ttt", false,
     [](PageCall& c) {
       return PageWriteSetting(c.functions.Folder(), kSetConfigIni, c.Text(0), c.Text(1),
                               c.Text(2));
     }},
};

}  // namespace

// An index past the end is not an error, so handlers need not check how many arguments came.
std::string PageCall::Text(size_t index) const {
  return PageArgText(args, index);
}

int32_t PageCall::Int(size_t index) const {
  return PageArgInt(args, index);
}

// The span refers to a constant with static storage, so it and pointers to its entries stay valid
// for the whole run.
std::span<const PageFunctionInfo> PageFunctionTable() {
  return kTable;
}

// Compares names exactly, including case, and returns the first match. The pointer leads into the
// caller's table and is good only as long as that table lives.
const PageFunctionInfo* FindPageFunction(std::span<const PageFunctionInfo> table,
                                         std::string_view name) {
  for (const auto& f : table)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace tavro
