// Where the station's threads run: the window's main thread, the threads of its own and of the
// engine, and a child process standing in for the page's web process. Each binding test runs in a
// child process of its own: the binding is process-wide state.
#include "base/CpuAffinity.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/ChildProcesses.h"

namespace tavro {
namespace {

int CpusOfThisThread() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

TEST(CpuAffinity, MainThreadKeepsOneCpuWorkersGetAllBack) {
  const int all = CpusOfThisThread();
  if (all < 2) GTEST_SKIP() << "one processor";
  auto bindAndCheck = [all] {
    KeepMainThreadOnOneCpu();
    int inherited = 0, restored = 0;
    std::thread([&] { inherited = CpusOfThisThread(); }).join();
    std::thread([&] {
      RunOnAllCpus();
      restored = CpusOfThisThread();
    }).join();
    std::exit(CpusOfThisThread() == 1 && inherited == 1 && restored == all ? 0 : 1);
  };
  EXPECT_EXIT(bindAndCheck(), ::testing::ExitedWithCode(0), "");
}

TEST(CpuAffinity, WorkersAreLeftAloneWithoutTheBinding) {
  const int all = CpusOfThisThread();
  int restored = 0;
  std::thread([&] {
    RunOnAllCpus();
    restored = CpusOfThisThread();
  }).join();
  EXPECT_EQ(restored, all);
}

int CpusOf(pid_t thread) {
  cpu_set_t set;
  return sched_getaffinity(thread, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

// Threads started before the binding, and a child process: the engine's threads and the page's
// web process, in the station, once its page has loaded.
TEST(CpuAffinity, ThreadsAndAChildStartedBeforeTheBindingJoinTheMainThreadButWorkersDoNot) {
  const int all = CpusOfThisThread();
  if (all < 2) GTEST_SKIP() << "one processor";
  auto bindLate = [all] {
    std::atomic<pid_t> engineThread{0}, workerThread{0};
    std::atomic<bool> stop{false};
    std::thread engine([&] {
      pthread_setname_np(pthread_self(), "ReceiveQueue");
      engineThread = gettid();
      while (!stop) usleep(1000);
    });
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "tavro-link");
      RunOnAllCpus();
      workerThread = gettid();
      while (!stop) usleep(1000);
    });
    const pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    while (engineThread == 0 || workerThread == 0) usleep(1000);
    const bool before = KeepThreadsBesideMainThread(child);  // nothing before the binding
    KeepMainThreadOnOneCpu();
    KeepMainThreadOnOneCpu();  // again, as after each load: workers still get every processor
    const bool ours = KeepThreadsBesideMainThread(getpid(), kWorkerThreadPrefix);
    const bool childMoved = KeepThreadsBesideMainThread(child);
    const bool listed = std::ranges::count(ChildProcessesNamed(""), child) == 1;
    // A process that is gone is no failure to crash on.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const bool goneRefused = !KeepThreadsBesideMainThread(gone);
    int later = 0;
    std::thread([&] {
      RunOnAllCpus();
      later = CpusOfThisThread();
    }).join();
    const bool ok = !before && ours && childMoved && listed && goneRefused &&
                    CpusOfThisThread() == 1 && CpusOf(engineThread) == 1 &&
                    CpusOf(workerThread) == all && CpusOf(child) == 1 && later == all;
    stop = true;
    engine.join();
    worker.join();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(bindLate(), ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcesses, ListsLiveChildrenByNameButNotEndedOnes) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto named = [](std::string_view prefix) { return ChildProcessesNamed(prefix); };
  std::vector<pid_t> found;
  for (int i = 0; i < 200 && found.empty(); ++i, usleep(5000)) found = named("slee");
  EXPECT_EQ(found, std::vector<pid_t>{child});
  EXPECT_TRUE(named("WebKitWebProces").empty());
  kill(child, SIGKILL);
  // Ended, not reaped yet: left out.
  for (int i = 0; i < 200 && !named("slee").empty(); ++i) usleep(5000);
  EXPECT_TRUE(named("slee").empty());
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tavro
