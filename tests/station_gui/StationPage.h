// The station's test page, StationPage.html, with the names of the page function table filled in:
// the page reports how it finds each function the station binds, however many the table holds.
#pragma once

#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "base/Json.h"
#include "web/PageFunctionTable.h"

namespace tavro::test {

inline std::string StationPage() {
  Json names = Json::array();
  for (const PageFunctionInfo& f : PageFunctionTable()) names.push_back(std::string(f.name));
  std::string page = ReadFile(SourceDir() + "/tests/station_gui/StationPage.html");
  const std::string slot = "@PAGE_FUNCTIONS@";
  const size_t at = page.find(slot);
  if (at == std::string::npos) throw std::runtime_error("StationPage.html has no " + slot);
  return page.replace(at, slot.size(), names.dump());
}

}  // namespace tavro::test
