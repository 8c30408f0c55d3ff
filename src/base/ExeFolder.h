// The folder of the running executable: every file the station uses is found from it.
#pragma once

#include <string>

namespace tavro {

// The executable's folder with its trailing '/'.
std::string ExeFolder();
// The executable's file name ("tavro").
std::string ExeName();
// Makes ExeFolder() answer `folder` instead (tools working on the current folder, tests).
// An empty text restores the real folder.
void OverrideExeFolder(const std::string& folder);

}  // namespace tavro
