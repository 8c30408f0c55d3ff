/*
 * Collects the places this account cannot write, log file included, and, when there are any,
 * passes them on as a single message to the start-up problem dialog.
 */
#include "station/gtk/FolderAccessDialog.h"

#include "base/ExeFolder.h"
#include "station/FolderAccess.h"
#include "station/gtk/StartupProblem.h"

namespace tavro {

// The routine tag of the warning's log entry.
constexpr std::string_view kCheckStationFolderTag = "CheckStationFolder";

bool WarnWhenFolderNotWritable(const std::string& folder) {
  // The log is checked under the running program's own name.
  const std::vector<UnwritablePlace> places = UnwritablePlaces(folder, ExeName() + ".Log");
  if (places.empty()) return true;
  ShowStartupProblem(
      {kFolderWarningTitle, "吧台商品销售无法保存付款记录",
       FolderAccessMessage(CurrentAccountName(), StationGroupOf(folder), folder, places),
       "知道了，继续启动", std::string(kCheckStationFolderTag), false});
  return false;
}

}  // namespace tavro
