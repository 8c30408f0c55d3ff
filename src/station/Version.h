// The station's version, from the build.
#pragma once

namespace tavro {

const char* StationVersion();

}  // namespace tavro
