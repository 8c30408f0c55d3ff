/*
 * Gives the version string the build defines, or "unknown" without one.
 */
#include "station/Version.h"

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "unknown"
#endif

namespace tavro {

const char* StationVersion() {
  return TAVRO_VERSION;
}

}  // namespace tavro
