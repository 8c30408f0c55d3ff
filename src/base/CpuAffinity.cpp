#include "base/CpuAffinity.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tavro {

namespace {

cpu_set_t allowed;
cpu_set_t mainCpu;
std::atomic<bool> narrowed{false};

}  // namespace

void KeepMainThreadOnOneCpu() {
  // Called again, the thread's mask is the one processor already, not what the process may use.
  if (narrowed.load()) return;
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 2) return;
  int cpu = sched_getcpu();
  if (cpu < 0 || !CPU_ISSET(cpu, &mask)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  allowed = mask;
  mainCpu = one;
  // A failure leaves the thread where it was: slower bridge calls, nothing else.
  if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed.store(true);
}

bool KeepThreadsBesideMainThread(pid_t process, std::string_view exceptPrefix) {
  if (!narrowed.load() || process <= 0) return false;
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(process) + "/task", error);
  if (error) return false;
  bool all = true;
  for (const auto& task : tasks) {
    // A thread that ends meanwhile is no failure; one started meanwhile inherits its creator's.
    const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (!exceptPrefix.empty()) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name.starts_with(exceptPrefix)) continue;
    }
    if (sched_setaffinity(thread, sizeof mainCpu, &mainCpu) != 0 && errno != ESRCH) all = false;
  }
  return all;
}

void RunOnAllCpus() {
  if (narrowed.load()) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace tavro
