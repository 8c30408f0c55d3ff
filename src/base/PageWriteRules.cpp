/*
 * Sorts the page's INI writes into allowed, refused and watched, and keeps a note of watched
 * changes until it is collected. RuleForPageWrite and RememberPageChange match against the same
 * table, kWatched, so a setting added there is both classified and remembered. The notes live in a
 * section that RuleForPageWrite reserves for the station, and TakePageChanges reads and clears
 * them.
 */
#include "base/PageWriteRules.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/IniFile.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"

namespace tavro {
namespace {

// Where the remembered changes are kept: the station's own section, which the page cannot write.
constexpr const char* kChangeSection = "station";

struct WatchedSetting {
  const char* file;
  const char* section;
  // Together with file and section this identifies the setting; each row needs its own
  // rememberedAs, or one note would overwrite another.
  const char* key;
  const char* rememberedAs;  // its entry in [station]
};
constexpr WatchedSetting kWatched[] = {
    {kCofinIni, "msg", "msgurl", "pagechange_msgurl"},
    {kSetConfigIni, "con", "jfserverip", "pagechange_jfserverip"},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool Same(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  // The sizes are compared first because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

PageWriteRule RuleForPageWrite(std::string_view file, std::string_view section,
                               std::string_view key) {
  // Looked up before the station-only rules and the final Allowed, which would otherwise let
  // con/jfserverip through unwatched.
  for (const WatchedSetting& w : kWatched)
    if (file == w.file && Same(section, w.section) && Same(key, w.key))
      return PageWriteRule::Watched;
  // File names are compared exactly, unlike sections and keys, so callers pass the constants
  // themselves.
  if (file != kSetConfigIni) return PageWriteRule::Allowed;
  if (Same(section, "log") || Same(section, "station")) return PageWriteRule::StationOnly;
  if (Same(section, "con") && (Same(key, "origins") || Same(key, "devtools")))
    return PageWriteRule::StationOnly;
  if (Same(section, "web") && Same(key, "bind")) return PageWriteRule::StationOnly;
  return PageWriteRule::Allowed;
}

void RememberPageChange(const std::string& folder, std::string_view file, std::string_view section,
                        std::string_view key, std::string_view oldValue,
                        std::string_view newValue) {
  for (const WatchedSetting& w : kWatched) {
    if (file != w.file || !Same(section, w.section) || !Same(key, w.key)) continue;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    // Each setting has one entry, so a later change replaces the earlier note. CutUtf8 counts
    // bytes: 200 holds about 66 Chinese characters of three bytes each.
    WriteIniString(folder + kSetConfigIni, kChangeSection, w.rememberedAs,
                   std::string(w.file) + " [" + w.section + "] " + w.key + "：“" +
                       CutUtf8(oldValue, kPageChangeValueChars, "…") + "” → “" +
                       CutUtf8(newValue, kPageChangeValueChars, "…") + "”（" + when + "）");
    return;
  }
}

std::vector<std::string> TakePageChanges(const std::string& folder) {
  std::vector<std::string> changes;
  const std::string path = folder + kSetConfigIni;
  for (const WatchedSetting& w : kWatched) {
    std::string change = ReadIniString(path, kChangeSection, w.rememberedAs, "");
    if (change.empty()) continue;
    // An empty value means no change, so blanking the entry makes the next call skip it.
    WriteIniString(path, kChangeSection, w.rememberedAs, "");
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace tavro
