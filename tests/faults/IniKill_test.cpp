// SIGKILL in the middle of a stream of INI writes: afterwards the file reads exactly as after the
// last write that finished or as after the one that was under way, never anything in between.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "base/IniFile.h"

namespace tavro {
namespace {

constexpr int kSections = 3;
constexpr int kKeys = 5;

// Write number n sets one key; the value carries n and text outside ASCII, which the file holds in
// the code page.
std::string SectionOf(int n) {
  return "s" + std::to_string(n % kSections);
}
std::string KeyOf(int n) {
  return "k" + std::to_string(n % kKeys);
}
std::string ValueOf(int n) {
  return "网吧 " + std::to_string(n) + std::string(n % 37, 'x');
}

// What the file reads after writes 0..n (n = -1: none).
std::map<std::string, std::string> StateAfter(int n) {
  std::map<std::string, std::string> state;
  for (int i = 0; i <= n; ++i) state[SectionOf(i) + "/" + KeyOf(i)] = ValueOf(i);
  return state;
}

std::map<std::string, std::string> ReadState(const std::string& path) {
  std::map<std::string, std::string> state;
  for (int s = 0; s < kSections; ++s) {
    for (int k = 0; k < kKeys; ++k) {
      std::string v = ReadIniString(path, "s" + std::to_string(s), "k" + std::to_string(k), "\x01");
      if (v != "\x01") state["s" + std::to_string(s) + "/k" + std::to_string(k)] = v;
    }
  }
  return state;
}

TEST(IniKill, KillDuringAStreamOfWritesLeavesTheLastOrNextToLastState) {
  test::TempDir dir;
  std::mt19937 random(20261213);
  int kills = 0, midWrite = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string path = dir / ("SetConfig" + std::to_string(round) + ".ini");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      // The writer: reports each finished write on the pipe.
      for (int n = 0;; ++n) {
        WriteIniString(path, SectionOf(n), KeyOf(n), ValueOf(n));
        if (write(pipeFds[1], &n, sizeof n) != sizeof n) _exit(1);
      }
    }
    close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++kills;
    int last = -1, n = 0;
    while (read(pipeFds[0], &n, sizeof n) == sizeof n) last = n;
    close(pipeFds[0]);
    auto state = ReadState(path);
    if (state == StateAfter(last)) continue;
    EXPECT_EQ(state, StateAfter(last + 1)) << "after " << last + 1 << " finished writes";
    ++midWrite;
  }
  EXPECT_EQ(kills, 60);
  // The writer got far enough to be killed while writing in some rounds; informative only.
  std::printf("rounds ending with the write under way finished: %d of %d\n", midWrite, kills);
}

}  // namespace
}  // namespace tavro
