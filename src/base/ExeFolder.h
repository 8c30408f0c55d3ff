// The folder of the running executable. The station and the tools find every file from the folder
// they are handed; this is where main and the tools get it from.
#pragma once

#include <string>

namespace tavro {

// The executable's folder with its trailing '/'.
std::string ExeFolder();
// The executable's file name ("tavro").
std::string ExeName();
// `folder` with its trailing '/' (added when missing).
std::string WithTrailingSlash(std::string folder);

}  // namespace tavro
