#include "base/ChildProcesses.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tavro {

std::vector<pid_t> ChildProcessesNamed(std::string_view prefix) {
  std::vector<pid_t> found;
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(getpid()) + "/task", error);
  if (error) return found;
  for (const auto& task : tasks) {
    std::ifstream children(task.path() / "children");
    pid_t child;
    while (found.size() < kMaxChildrenListed && children >> child) {
      std::ifstream statFile("/proc/" + std::to_string(child) + "/stat");
      std::string stat;
      if (!std::getline(statFile, stat)) continue;
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        continue;
      if (stat[close + 2] == 'Z') continue;
      if (std::string_view(stat).substr(open + 1, close - open - 1).starts_with(prefix))
        found.push_back(child);
    }
  }
  return found;
}

}  // namespace tavro
