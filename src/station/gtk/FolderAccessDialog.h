// The start-up warning for an account that cannot write the station's folder, its store or its
// logs: what is wrong and what to do, before the station starts (it then starts anyway).
#pragma once

#include <string>

namespace tavro {

// Checks the station's `folder` (with its trailing '/'); when something there is not writable, logs
// it (as far as the log can be written), prints it on standard error and shows it in a modal
// dialog, returning once the cashier has closed it. Returns true when everything was writable.
bool WarnWhenFolderNotWritable(const std::string& folder);

// The warning window's title.
inline constexpr const char* kFolderWarningTitle = "吧台商品销售 - 无法保存付款记录";

}  // namespace tavro
