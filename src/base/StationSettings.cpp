#include "base/StationSettings.h"

#include "base/IniFile.h"
#include "base/StationConfig.h"

namespace tavro {

StationSettings LoadStationSettings(const std::string& folder) {
  const std::string setConfig = folder + kSetConfigIni;
  const std::string keys = folder + kKeysIni;
  StationSettings s;
  s.billingHost =
      MsgUrlHost(ReadIniString(folder + kCofinIni, "msg", "msgurl", kDefaultBillingHost));
  s.frameKey = ReadIniString(keys, "keys", "frame", kDefaultFrameKey);
  s.storePath = folder + kStoreFile;
  s.storePassword = ReadIniString(keys, "keys", "store", kDefaultStorePassword);
  s.webBind = ReadIniString(setConfig, "web", "bind", kDefaultWebBind);
  s.webPort = ReadIniInteger(setConfig, "web", "port", kDefaultWebPort);
  s.goodsHost = ReadIniString(setConfig, "con", "jfserverip", "");
  s.forwardKey = ReadIniString(keys, "keys", "forward", kDefaultForwardKey);
  s.pageAddress = ReadIniString(setConfig, "con", "httpurl", kDefaultPageAddress);
  s.pageOrigins =
      PageOrigins::ForPage(s.pageAddress, ReadIniString(setConfig, "con", "origins", ""));
  s.pageKey = ReadIniString(keys, "keys", "page", kDefaultPageKey);
  s.devTools = ReadIniInteger(setConfig, "con", "devtools", 0) != 0;
  return s;
}

}  // namespace tavro
