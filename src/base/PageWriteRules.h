// Which settings the page may change through its INI functions. The station's own safety settings
// (which origins are the café's, the inspector, where the command server listens, the log, the
// code page and whatever else [station] holds) are changed only in the settings dialog: a script
// injected into the page must not be able to widen what the page may do at the next start. Where
// payments and goods orders go (cofin.ini msg/msgurl, SetConfig.ini con/jfserverip) stays the
// page's, but a change is logged and told at the next start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

enum class PageWriteRule {
  Allowed,
  StationOnly,  // refused
  Watched,      // written, logged and remembered for the next start
};

// `file` is the INI file's name (kSetConfigIni, kCofinIni); names compare as the INI files do
// (case-insensitive, blanks around them ignored).
PageWriteRule RuleForPageWrite(std::string_view file, std::string_view section,
                               std::string_view key);

// Longest old or new value kept in a remembered change.
constexpr size_t kPageChangeValueChars = 200;

// Remembers in SetConfig.ini of `folder` that the page changed a watched setting, one entry per
// setting, the latest change: "cofin.ini [msg] msgurl：“old” → “new”（time）". Throws IniError.
void RememberPageChange(const std::string& folder, std::string_view file, std::string_view section,
                        std::string_view key, std::string_view oldValue, std::string_view newValue);
// The remembered changes, removed from the file as they are read.
std::vector<std::string> TakePageChanges(const std::string& folder);

}  // namespace tavro
