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
  return s;
}

}  // namespace tavro
