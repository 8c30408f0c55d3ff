#include "base/StationConfig.h"

#include "base/IniFile.h"
#include "base/Narrow.h"

namespace tavro {

std::string ConfigPath(const std::string& folder, const char* fileName) {
  return folder + fileName;
}

std::string MsgUrlHost(std::string_view msgurl) {
  std::string host(msgurl);
  for (size_t pos; (pos = host.find("http://")) != std::string::npos;) host.erase(pos, 7);
  return host;
}

std::string LoadCodePage(const std::string& folder) {
  std::string name = ReadIniString(ConfigPath(folder, kSetConfigIni), "station", "codepage", "GBK");
  if (name.empty()) name = "GBK";
  SetStationCodePage(name);
  return name;
}

}  // namespace tavro
