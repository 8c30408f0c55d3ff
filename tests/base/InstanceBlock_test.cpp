#include "base/InstanceBlock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"

namespace tavro {
namespace {

using test::TempDir;

TEST(SingleInstance, SecondCopyShowsTheFirstAndEnds) {
  TempDir dir;
  InstanceBlock first;
  ASSERT_TRUE(first.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  first.PublishHandle(0x04A0001Bu);

  std::string block = dir / kInstanceBlockName;
  struct stat st {};
  ASSERT_EQ(stat(block.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 128);
  EXPECT_EQ(test::ReadFile(block).substr(0, 5), std::string("\x1B\x00\xA0\x04\x00", 5));

  // The first copy's main loop: answer one request.
  std::atomic<int> shown{0};
  std::thread mainLoop([&] {
    pollfd p{first.ListenFd(), POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) first.ServeOne([&] { ++shown; });
  });
  InstanceBlock second;
  EXPECT_FALSE(second.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  mainLoop.join();
  EXPECT_EQ(shown, 1);  // handled before the second copy returned
  EXPECT_EQ(second.ListenFd(), -1);

  first.Release();
  InstanceBlock third;
  EXPECT_TRUE(third.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  EXPECT_EQ(third.PublishedHandle(), 0u);  // a new block starts zero-filled
}

TEST(SingleInstance, SecondCopyEndsEvenWhenTheFirstNeverAnswers) {
  TempDir dir;
  InstanceBlock first;
  ASSERT_TRUE(first.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  InstanceBlock second;
  EXPECT_FALSE(second.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path(), 200));
}

TEST(SingleInstance, AKilledFirstCopyLeavesNoBlockBehind) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    InstanceBlock block;
    bool first = block.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path());
    (void)!write(ready[1], first ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  InstanceBlock whileAlive;
  EXPECT_FALSE(
      whileAlive.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path(), 200));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  InstanceBlock after;
  EXPECT_TRUE(after.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace tavro
