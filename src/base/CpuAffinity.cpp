#include "base/CpuAffinity.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace tavro {

namespace {

cpu_set_t allowed;
cpu_set_t mainCpu;
std::atomic<bool> narrowed{false};
// Passes over a process's threads at most; the threads of one process are bounded by the kernel.
constexpr int kMaxBindingPasses = 4;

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
  const std::string tasksPath = "/proc/" + std::to_string(process) + "/task";
  std::set<pid_t> seen;
  bool all = true;
  // A thread that one not moved yet starts meanwhile inherits every processor: passes go on
  // until one finds no new thread (a few at most, since moved threads start theirs beside us).
  for (int pass = 0; pass < kMaxBindingPasses; ++pass) {
    std::error_code error;
    std::filesystem::directory_iterator tasks(tasksPath, error);
    if (error) return pass > 0 && all;
    bool fresh = false;
    for (const auto& task : tasks) {
      const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (!seen.insert(thread).second) continue;
      fresh = true;
      if (!exceptPrefix.empty()) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.starts_with(exceptPrefix)) continue;
      }
      // A thread that ends meanwhile is no failure.
      if (sched_setaffinity(thread, sizeof mainCpu, &mainCpu) != 0 && errno != ESRCH) all = false;
    }
    if (!fresh) break;
  }
  return all;
}

void RunOnAllCpus() {
  if (narrowed.load()) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace tavro
