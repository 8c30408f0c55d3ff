/*
 * Tests how a second copy of the station finds the first through a block file in a common folder,
 * asks it to show itself and then gives up. CheckSingleInstance returns true to the copy that
 * becomes the first; a later one gets false once its request is answered or the wait runs out. The
 * first copy has to answer from its own loop, by polling ListenFd and calling ServeOne. The last
 * test checks which folder is chosen when another account already holds the one in /tmp.
 */
#include "base/InstanceBlock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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
  // The handle 0x04A0001B fills the first four bytes, lowest first; the explicit length keeps the
  // zero bytes in the comparison.
  EXPECT_EQ(test::ReadFile(block).substr(0, 5), std::string("\x1B\x00\xA0\x04\x00", 5));

  // The first copy's main loop: answer one request.
  std::atomic<int> shown{0};
  // Needs a thread of its own because the second copy's check below waits for the answer.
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
  // Nothing serves the first copy's requests here, so the 200 ms limit is what ends the wait.
  EXPECT_FALSE(second.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path(), 200));
}

TEST(SingleInstance, AKilledFirstCopyLeavesNoBlockBehind) {
  TempDir dir;
  // The child reports through this pipe once it holds the block, so the parent's checks cannot run
  // too early.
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
  // Waits until the child is gone and the kernel has released what it held; without this the next
  // check could still find it alive.
  waitpid(child, nullptr, 0);
  InstanceBlock after;
  EXPECT_TRUE(after.CheckSingleInstance(kInstanceBlockName, kShowMainRequest, dir.Path()));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
// Without a login session's runtime folder, and with the folder in /tmp made first by another
// account, the station takes a private folder in its own home; with no home either it has none
// and says why. Run as "nobody" (needs root), so root plays the other account.
TEST(SingleInstance, AFolderSquattedByAnotherAccountIsNotTaken) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string squatted = "/tmp/tavro-runtime-" + std::to_string(nobody->pw_uid);
  std::filesystem::remove_all(squatted);
  ASSERT_EQ(mkdir(squatted.c_str(), 0777), 0);  // root's, open to all: a trap
  test::TempDir home;
  // The child runs as nobody and has to create .cache in here, so root hands the folder over.
  ASSERT_EQ(chown(home.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // Runs the choice in a child process, because giving up root cannot be undone, and returns its
  // text: the chosen folder on the first line, then one refusal per line.
  auto choose = [&](bool withHome) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      // Groups and gid go first, as after setuid the process may no longer change them. On failure
      // the parent reads empty text, which fails its checks.
      if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        _exit(125);
      unsetenv("XDG_RUNTIME_DIR");
      if (withHome)
        setenv("HOME", home.Path().c_str(), 1);
      else
        unsetenv("HOME");
      const InstanceFolderChoice c = ChooseInstanceFolder();
      std::string text = c.folder + "\n";
      for (const auto& r : c.refused) text += r + "\n";
      (void)!write(out[1], text.data(), text.size());
      _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the data.
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
  };
  const std::string withHome = choose(true);
  EXPECT_TRUE(withHome.starts_with(home.Path() + ".cache/tavro-runtime/\n")) << withHome;
  EXPECT_NE(withHome.find(squatted + " 属于其他账户（uid 0）"), std::string::npos) << withHome;
  struct stat st {};
  ASSERT_EQ(stat((home.Path() + ".cache/tavro-runtime").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  const std::string homeless = choose(false);
  // An empty first line means that no folder was chosen.
  EXPECT_TRUE(homeless.starts_with("\n")) << homeless;
  EXPECT_NE(homeless.find("HOME 未设置"), std::string::npos) << homeless;
  std::filesystem::remove_all(squatted);
}

}  // namespace tavro
