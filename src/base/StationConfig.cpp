/*
 * Locates the INI files in the executable's folder and interprets two of their settings.
 */
#include "base/StationConfig.h"

#include "base/ExeFolder.h"
#include "base/IniFile.h"
#include "base/Narrow.h"

namespace tavro {

std::string ConfigPath(const char* fileName) {
  return ExeFolder() + fileName;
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

}  // namespace tavro
