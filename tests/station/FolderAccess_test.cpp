// The start-up check of the station folder, judged as an unprivileged account would see it: when
// the tests run as root, each case is checked in a child that has become "nobody".
#include "station/FolderAccess.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// The "what" of each unwritable place, as seen by an unprivileged account, joined by ",".
std::string UnwritableAsUnprivileged(const std::string& folder) {
  // Shared by both paths below, so root and non-root runs are judged by the same code. The places
  // are joined in the order UnwritablePlaces gives them, with no comma before the first.
  auto judge = [&folder] {
    std::string out;
    for (const UnwritablePlace& p : UnwritablePlaces(folder, "tavro.Log"))
      out += (out.empty() ? "" : ",") + p.what;
    return out;
  };
  // Root passes permission checks whatever the mode bits say, so only a process with another
  // identity can give a meaningful answer.
  if (geteuid() != 0) return judge();
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const passwd* nobody = getpwnam("nobody");
    gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    // The user id goes last: once it is given up, the process may no longer change its groups. If
    // any step fails, exit status 2 fails the parent's check instead of passing off root's view as
    // the answer.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    std::string out = judge() + "\n";
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without running destructors or exit handlers, which belong to the parent's copy of
    // the test run.
    _exit(0);
  }
  // The read loop ends only when no write end is left open, so the parent must drop its own copy
  // first.
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(FolderAccess, NamesWhatAnUnprivilegedAccountCannotWrite) {
  struct Case {
    const char* name;
    fs::perms folder, store, logs;  // logs none: no log folder yet
    const char* expected;
  };
  using P = fs::perms;
  const P open = P::all, readOnlyDir = P::owner_all | P::group_read | P::group_exec |
                                       P::others_read | P::others_exec;
  const P rw = P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read |
               P::others_write;
  // Mode 0644: the owner may write, but "nobody" falls under the others bits and may only read.
  const P readOnly = P::owner_read | P::owner_write | P::group_read | P::others_read;
  const Case cases[] = {
      {"everything writable", open, rw, open, ""},
      {"read-only folder", readOnlyDir, rw, open, "程序文件夹"},
      {"store of another account", open, readOnly, open, "付款记录"},
      {"log folder of another account", open, rw, readOnlyDir, "日志文件夹"},
      {"all of them", readOnlyDir, readOnly, readOnlyDir, "程序文件夹,付款记录,日志文件夹"},
      {"no store or logs yet, writable folder", open, P::none, P::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string d = dir.Path();
    // P::none stands for "do not create it", not for a file with mode 0.
    if (c.store != P::none) {
      WriteFile(d + "Buff.dat", "");
      fs::permissions(d + "Buff.dat", c.store);
    }
    if (c.logs != P::none) {
      fs::create_directory(d + "tavro.Log");
      fs::permissions(d + "tavro.Log", c.logs);
    }
    // Set only after the contents exist, so that a restricted folder mode cannot get in the way of
    // creating them.
    fs::permissions(d, c.folder);
    EXPECT_EQ(UnwritableAsUnprivileged(d), c.expected);
    fs::permissions(d, P::owner_all);
  }
}

TEST(FolderAccess, TheMessageNamesTheAccountTheFolderAndTheCommand) {
  const std::string text =
      FolderAccessMessage("cashier1", "tavro", "/opt/tavro/",
                          {{"/opt/tavro/", "程序文件夹"}, {"/opt/tavro/Buff.dat", "付款记录"}});
  for (const char* part : {"“cashier1”", "/opt/tavro/Buff.dat（付款记录）",
                           "sudo adduser cashier1 tavro", "注销并重新登录", "付款通知不会播报"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(FolderAccess, TheGroupToJoinIsTheFoldersWritableGroupElseTavro) {
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all);
  // With mode 0700 the folder's group cannot write, so its name is passed over and the fallback is
  // returned.
  EXPECT_EQ(StationGroupOf(dir.Path()), "tavro");
  const group* g = getgrnam("nogroup");
  // The fallback check above has already run by now; only the chown part is skipped.
  if (g == nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and the group nogroup";
  ASSERT_EQ(chown(dir.Path().c_str(), 0, g->gr_gid), 0);
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(StationGroupOf(dir.Path()), "nogroup");
}

}  // namespace
}  // namespace tavro
