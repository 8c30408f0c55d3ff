#include "base/StationConfig.h"

#include "base/ExeFolder.h"
#include "base/IniFile.h"
#include "base/Narrow.h"

namespace tavro {

std::string ConfigPath(const char* fileName) {
  return ExeFolder() + fileName;
}

std::string ReadHttpUrl() {
  return ReadIniString(ConfigPath(kSetConfigIni), "con", "httpurl", "127.0.0.1");
}

std::string ReadJfServerIp() {
  return ReadIniString(ConfigPath(kSetConfigIni), "con", "jfserverip", "");
}

bool ReadDevTools() {
  return ReadIniInteger(ConfigPath(kSetConfigIni), "con", "devtools", 0) != 0;
}

int32_t ReadWebPort() {
  return ReadIniInteger(ConfigPath(kSetConfigIni), "web", "port", kDefaultWebPort);
}

std::string ReadWebBindAddress() {
  return ReadIniString(ConfigPath(kSetConfigIni), "web", "bind", kDefaultWebBind);
}

std::string ReadMsgUrl() {
  return MsgUrlHost(ReadIniString(ConfigPath(kCofinIni), "msg", "msgurl", kDefaultBillingHost));
}

std::string MsgUrlHost(std::string_view msgurl) {
  std::string host(msgurl);
  for (size_t pos; (pos = host.find("http://")) != std::string::npos;) host.erase(pos, 7);
  return host;
}

std::string LoadCodePage() {
  std::string name = ReadIniString(ConfigPath(kSetConfigIni), "station", "codepage", "GBK");
  if (name.empty()) name = "GBK";
  SetCodePage(name);
  return name;
}

std::string FrameKey() {
  return ReadIniString(ConfigPath(kKeysIni), "keys", "frame", kDefaultFrameKey);
}

std::string PageKey() {
  return ReadIniString(ConfigPath(kKeysIni), "keys", "page", "73514gate");
}

std::string ForwardKey() {
  return ReadIniString(ConfigPath(kKeysIni), "keys", "forward", kDefaultForwardKey);
}

std::string StorePassword() {
  return ReadIniString(ConfigPath(kKeysIni), "keys", "store", kDefaultStorePassword);
}

}  // namespace tavro
