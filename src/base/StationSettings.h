// The settings the station's parts are built with, read once from the INI files of one folder
// (the executable's). The station loads them at start and again when the settings dialog has saved
// a change, and hands each part its own values: no part reads the INI files for itself. (The
// settings form reads and writes the values it edits, and the code page, which holds for the whole
// process, is applied by the program's start.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Logger.h"
#include "base/PageOrigins.h"

namespace tavro {

// The corner of the screen's work area alerts stack from when the main window leaves no room
// beside, above or below it.
enum class AlertCorner { BottomRight, BottomLeft, TopRight, TopLeft };
inline constexpr AlertCorner kDefaultAlertCorner = AlertCorner::BottomRight;
// The corner's INI value ("bottomright", "bottomleft", "topright", "topleft") and back; nothing
// for any other text.
const char* AlertCornerValue(AlertCorner corner);
std::optional<AlertCorner> AlertCornerFromValue(std::string_view value);

struct StationSettings {
  // cofin.ini msg/msgurl, every "http://" removed: the billing server's host.
  std::string billingHost = "127.0.0.1";
  // keys.ini [keys] frame: the cipher key of billing-server frames.
  std::string frameKey;
  // Buff.dat in the folder, enciphered under keys.ini [keys] store: the message-id store.
  std::string storePath;
  std::string storePassword;
  // SetConfig.ini web/bind and web/port: where the command server listens.
  std::string webBind = "127.0.0.1";
  int32_t webPort = 8001;
  // SetConfig.ini con/jfserverip (empty: no forwarding) and keys.ini [keys] forward: the goods
  // service the forwarding client posts to, and the key of enciphered bodies.
  std::string goodsHost;
  std::string forwardKey;
  // SetConfig.ini con/httpurl as written: the page address (PageAddressUrl gives what to load).
  std::string pageAddress = "127.0.0.1";
  // The café's pages: the page address's origin and those of SetConfig.ini con/origins.
  PageOrigins pageOrigins;
  // keys.ini [keys] page: the key of the page's cipher functions.
  std::string pageKey;
  // SetConfig.ini con/devtools non-zero: WebKit's inspector and the page's console in the log.
  bool devTools = false;
  // SetConfig.ini [log] keepdays: day files older than this many days are removed (0 keeps all).
  int32_t logKeepDays = kDefaultLogKeepDays;
  // SetConfig.ini [station] alertcorner: where alerts stack when they cannot go beside the main
  // window. An unknown value gives the default.
  AlertCorner alertCorner = kDefaultAlertCorner;
  // The files that could not be read, each with why ("keys.ini: cannot read …: Is a directory");
  // their settings have their defaults.
  std::vector<std::string> problems;
};

// Reads the settings from the INI files in `folder` (with its trailing '/'); a missing file or
// entry gives the default every peer uses, and so does a file that cannot be read (named in
// `problems`). Never throws for a file.
StationSettings LoadStationSettings(const std::string& folder);

}  // namespace tavro
