// tavro-tool ini: read and write INI files exactly as the station does.
#include <iostream>

#include "Command.h"
#include "base/IniFile.h"

namespace tavro::tool {
namespace {

// Arguments are positional and the verb counts as one: "read" takes 4 words, or 5 with a default.
// A known verb with a wrong count falls through to the last throw, like an unknown verb.
int RunIni(const Args& args) {
  if (args.empty()) throw UsageError("say read, read-int or write");
  const std::string& verb = args[0];
  if (verb == "read" && (args.size() == 4 || args.size() == 5)) {
    std::cout << ReadIniString(args[1], args[2], args[3], args.size() == 5 ? args[4] : "") << "\n";
    return 0;
  }
  if (verb == "read-int" && args.size() == 5) {
    // Parsed twice with different fallbacks to detect bad text: "7" gives 7 both times, while
    // "abc" gives 0 and then 1, and the mismatch is refused.
    int32_t def = IniTextToInt(args[4], 0);
    if (IniTextToInt(args[4], 1) != def) throw UsageError("DEFAULT must be an integer");
    std::cout << ReadIniInteger(args[1], args[2], args[3], def) << "\n";
    return 0;
  }
  if (verb == "write" && args.size() == 5) {
    WriteIniString(args[1], args[2], args[3], args[4]);
    return 0;
  }
  throw UsageError("wrong arguments");
}

const Register reg("ini",
                   "ini read FILE SECTION KEY [DEFAULT] | ini read-int FILE SECTION KEY DEFAULT | "
                   "ini write FILE SECTION KEY VALUE",
                   &RunIni);

}  // namespace
}  // namespace tavro::tool
