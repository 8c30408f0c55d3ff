// Reading INI files from outside: any bytes as the file, reads of a few names, and a write that
// must keep every other entry readable as before.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  static const std::string path = "/tmp/tavro-fuzz-ini-" + std::to_string(getpid()) + ".ini";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* names[] = {"con", "httpurl", "web", "port", "msg", "msgurl", "s", "k"};
  for (int i = 0; i < 8; i += 2) {
    std::string v = ReadIniString(path, names[i], names[i + 1], "default");
    if (v.size() > 4 * kIniMaxValueChars) __builtin_trap();
    ReadIniInteger(path, names[i], names[i + 1], 8001);
  }
  std::string before = ReadIniString(path, "web", "port", "none");
  try {
    WriteIniString(path, "fuzz", "written", "value");
  } catch (const IniError&) {
    return 0;
  }
  if (ReadIniString(path, "fuzz", "written", "") != "value") __builtin_trap();
  if (ReadIniString(path, "web", "port", "none") != before) __builtin_trap();
  return 0;
}
