// What the settings dialog shows and saves, without GTK: the billing server address (cofin.ini
// msg/msgurl), the page address (SetConfig.ini con/httpurl) and the printer each receipt kind uses
// when the page names none (stored in the kind's template), and the corner alerts stack from
// (SetConfig.ini station/alertcorner). Values are checked before anything is
// written; the INI keys are written exactly as the page's INI functions write them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/StationSettings.h"

namespace tavro {

struct SettingsValues {
  std::string msgUrl;                  // billing server, as stored (may carry "http://")
  std::string httpUrl;                 // page address, as stored
  std::array<std::string, 2> printer;  // per receipt kind (0 sales, 1 shift); "" = none chosen
  AlertCorner alertCorner = kDefaultAlertCorner;
};

// The corners as the dialog offers them, in its order, with their names for the cashier.
struct AlertCornerChoice {
  AlertCorner corner;
  const char* name;
};
inline constexpr AlertCornerChoice kAlertCornerChoices[] = {
    {AlertCorner::BottomRight, "右下角"},
    {AlertCorner::BottomLeft, "左下角"},
    {AlertCorner::TopRight, "右上角"},
    {AlertCorner::TopLeft, "左上角"},
};

// Why a billing server address cannot be used, in Chinese; nothing when it can. The station adds
// the port (8885) itself and removes every "http://".
std::optional<std::string> CheckBillingAddress(std::string_view text);
// Why a page address cannot be loaded, in Chinese; nothing when it can.
std::optional<std::string> CheckPageAddress(std::string_view text);
// A receipt printer must be installed now, or "" (the page's choice, else the system default).
std::optional<std::string> CheckPrinter(const std::string& name,
                                        const std::vector<std::string>& installed);

// Blanks and tabs around a value removed (the INI rules drop them when reading anyway).
std::string TrimValue(std::string_view text);

// The values as the station would use them now: INI files and templates of the station's `folder`
// (with its trailing '/'). A file that cannot be read gives the station's default ("" for a
// template's printer).
SettingsValues ReadSettingsValues(const std::string& folder);

struct SettingsErrors {
  std::optional<std::string> msgUrl, httpUrl;
  std::array<std::optional<std::string>, 2> printer;
  // A write the system refused (after every value passed its check).
  std::optional<std::string> write;
  bool Any() const { return msgUrl || httpUrl || printer[0] || printer[1] || write; }
};

struct SaveResult {
  SettingsErrors errors;
  bool msgUrlChanged = false, httpUrlChanged = false, printerChanged = false;
  bool alertCornerChanged = false;
  bool AnyChanged() const {
    return msgUrlChanged || httpUrlChanged || printerChanged || alertCornerChanged;
  }
};

// Checks every value of `wanted` (trimmed) and, only when all pass, writes those that differ from
// `current`, into the station's `folder`. `installed`: the printers the system offers now.
SaveResult SaveSettingsValues(const std::string& folder, const SettingsValues& current,
                              const SettingsValues& wanted,
                              const std::vector<std::string>& installed);

}  // namespace tavro
