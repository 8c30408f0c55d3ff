// The settings the station's parts are built with, read once from the INI files of one folder
// (the executable's). The station loads them at start and again when the settings dialog has saved
// a change, and hands each part its own values: the link, the store, the command server and the
// forwarding client read none of them themselves. (The page host still reads the page address,
// the page key and the developer setting itself, and the command server's guard the page origins.)
#pragma once

#include <cstdint>
#include <string>

namespace tavro {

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
};

// Reads the settings from the INI files in `folder` (with its trailing '/'); a missing file or
// entry gives the default every peer uses.
StationSettings LoadStationSettings(const std::string& folder);

}  // namespace tavro
