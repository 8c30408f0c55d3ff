// How the page functions and their I/O thread log a failure: "message=Routine=" as an error
// entry. Called on any thread (the log takes entries from all of them).
#pragma once

#include <string>
#include <string_view>

#include "base/Logger.h"

namespace tavro {

inline void LogFailure(std::string_view what, std::string_view routine) {
  std::string line(what);
  line += '=';
  line += routine;
  line += '=';
  WriteLog(line, ltError);
}

}  // namespace tavro
