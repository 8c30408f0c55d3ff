#include "web/PageFunctionTable.h"

namespace tavro {
namespace {

constexpr PageFunctionInfo kTable[] = {
    {"JsMoveFrm", 2, "", true},
    {"JsMinFrm", 0, "", false},
    {"JsMaxFrm", 0, "", false},
    {"JsPrintReport", 3, "tit", true},
    {"JsGetExeStr", 0, "", false},
    {"JsReadIni", 2, "tt", false},
    {"JsWriteIni", 3, "ttt", false},
    {"JsLoginSaveAccWbid", 2, "ti", true},  // the grow step redraws the window before returning
    {"JsCloseFrm", 0, "", false},
    {"JsEditXiaoShouReport", 0, "", true},
    {"JsEditJiaoBanReport", 0, "", true},
    {"JsGetFileName", 0, "", true},
    {"JsActiveFrm", 0, "", false},
    {"JsGetFileBase64", 1, "t", false},
    {"JsGetPrintNames", 0, "", false},
    {"JsWriteLog", 1, "t", false},
    {"JsExitExe", 0, "", true},  // closes the window after the page has its answer
    {"JsJiamiStr", 1, "t", false},
    {"JsJiemiStr", 1, "t", false},
    {"JsGetHttpSend", 1, "t", true},
    {"JsReadSetConfigIni", 2, "tt", false},
    {"JsWriteSetConfigIni", 3, "ttt", false},
};

}  // namespace

std::span<const PageFunctionInfo> PageFunctionTable() {
  return kTable;
}

const PageFunctionInfo* FindPageFunction(std::span<const PageFunctionInfo> table,
                                         std::string_view name) {
  for (const auto& f : table)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace tavro
