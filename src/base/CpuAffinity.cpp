#include "base/CpuAffinity.h"

#include <sched.h>

#include <atomic>

namespace tavro {

namespace {

cpu_set_t allowed;
std::atomic<bool> narrowed{false};

}  // namespace

void KeepMainThreadOnOneCpu() {
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  int cpu = sched_getcpu();
  if (cpu < 0 || !CPU_ISSET(cpu, &allowed)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // A failure leaves the thread where it was: slower bridge calls, nothing else.
  if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed.store(true);
}

void RunOnAllCpus() {
  if (narrowed.load()) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace tavro
