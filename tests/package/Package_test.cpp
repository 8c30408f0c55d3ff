// The Debian package on this machine: built with cpack from this build (or $TAVRO_DEB), installed
// with apt-get, the installed station started through its launcher as an unprivileged member of
// the group "tavro" under a private X server, against the billing-server simulator and a private
// printer queue; then purged. It changes the machine, so it runs only as root and only where no
// tavro package or /opt/tavro exists (CI's throwaway machines); elsewhere it is skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "../printing_gui/PrivateCups.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "base/IniFile.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;
using test::RunCommand;
using test::SimProcess;
using test::TempDir;
using test::WriteFile;

const std::string kFolder = "/opt/tavro/";

using test::Eventually;

bool PackageInstalled() {
  try {
    return RunCommand("dpkg-query -W -f='${Status}' tavro 2>/dev/null").find("installed") !=
           std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

std::string Apt(const std::string& args) {
  return RunCommand("DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120 " +
                    args + " 2>&1");
}

// Purges the package when the test ends, however it ends.
struct PurgeOnExit {
  ~PurgeOnExit() {
    if (PackageInstalled()) {
      try {
        Apt("purge tavro");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
};

std::string StationLog() {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kFolder + "tavro.Log", ec)) all += ReadFile(e.path());
  return all;
}

TEST(PackageTest, InstallsAndTheInstalledStationAnnouncesAPaymentAndPrintsAReceipt) {
  if (geteuid() != 0) GTEST_SKIP() << "installs a Debian package: runs as root only";
  if (const char* e = std::getenv("TAVRO_PACKAGE_TEST"); e && std::string(e) == "0") {
    GTEST_SKIP() << "TAVRO_PACKAGE_TEST=0";
  }
  if (PackageInstalled() || fs::exists(kFolder)) {
    GTEST_SKIP() << "a tavro package or /opt/tavro is present on this machine; left alone";
  }

  TempDir work;
  ASSERT_EQ(chmod(work.Path().c_str(), 0755), 0);  // the station runs as another user
  std::string deb;
  if (const char* given = std::getenv("TAVRO_DEB"); given && *given) {
    deb = given;
  } else {
    RunCommand("cpack --config '" + test::BinaryDir() + "/CPackConfig.cmake' -B '" + work.Path() +
               "deb' >'" + work.Path() + "cpack.log' 2>&1 || { cat '" + work.Path() +
               "cpack.log'; exit 1; }");
    for (const auto& e : fs::directory_iterator(work / "deb")) {
      if (e.path().extension() == ".deb") deb = e.path();
    }
  }
  ASSERT_FALSE(deb.empty());
  std::string control = RunCommand("dpkg-deb -f '" + deb + "'");
  // Libraries found by dpkg-shlibdeps, the fonts receipts need; the voice pack is shipped, so
  // its generators are no dependency.
  size_t at = control.find("\nDepends: ");
  ASSERT_NE(at, std::string::npos) << control;
  std::string depends = control.substr(at + 1, control.find('\n', at + 1) - at - 1);
  for (const char* dep : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsqlcipher", "libcups2",
                          "libasound2", "fonts-wqy-microhei"}) {
    EXPECT_NE(depends.find(dep), std::string::npos) << dep << "\n" << depends;
  }
  EXPECT_EQ(depends.find("espeak-ng"), std::string::npos) << depends;

  PurgeOnExit purge;
  const std::string installed = Apt("install --no-install-recommends '" + deb + "'");
  ASSERT_TRUE(PackageInstalled());
  // What to do next: the group, and where the owner's guide is.
  EXPECT_NE(installed.find("sudo adduser"), std::string::npos) << installed;
  EXPECT_NE(installed.find("/usr/share/doc/tavro/owner-guide.md"), std::string::npos) << installed;

  // The folder: the group's, writable, setgid; settings from the samples; the voice pack.
  struct stat st {};
  ASSERT_EQ(stat(kFolder.c_str(), &st), 0);
  group* tavroGroup = getgrnam("tavro");
  ASSERT_NE(tavroGroup, nullptr);
  const gid_t gid = tavroGroup->gr_gid;
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  for (const char* f :
       {"tavro", "tavro-tool", "SetConfig.ini", "cofin.ini", "spxiaoshou.rmf", "spjiaoban.rmf",
        "tavro.png", "splash.png", "demo/index.html", "swav/元.wav", "swav/微信支付.wav"}) {
    EXPECT_TRUE(fs::exists(kFolder + f)) << f;
  }
  EXPECT_NE(ReadFile(kFolder + "SetConfig.ini").find("file:///opt/tavro/demo/index.html"),
            std::string::npos);
  // The café edits its templates in the designer: a reinstall (as an upgrade does) keeps them.
  const std::string edited = ReadFile(kFolder + "spxiaoshou.rmf") + "<!-- 本店的小票 -->\n";
  WriteFile(kFolder + "spxiaoshou.rmf", edited);
  Apt("install --reinstall --no-install-recommends '" + deb + "'");
  EXPECT_EQ(ReadFile(kFolder + "spxiaoshou.rmf"), edited);
  for (const char* f :
       {"/usr/bin/tavro", "/usr/share/applications/tavro.desktop",
        "/usr/share/icons/hicolor/64x64/apps/tavro.png", "/usr/share/tavro/tavro-autostart.desktop",
        "/usr/share/doc/tavro/page-api.md", "/usr/share/doc/tavro/owner-guide.md"}) {
    EXPECT_TRUE(fs::exists(f)) << f;
  }
  // One name on the menu entry and the window; a removed station is skipped at login.
  for (const char* entry :
       {"/usr/share/applications/tavro.desktop", "/usr/share/tavro/tavro-autostart.desktop"}) {
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("\nName[zh_CN]=吧台商品销售\n"), std::string::npos) << entry;
    EXPECT_NE(text.find("\nTryExec=/usr/bin/tavro\n"), std::string::npos) << entry;
  }
  if (system("command -v desktop-file-validate >/dev/null") == 0) {
    EXPECT_EQ(RunCommand("desktop-file-validate /usr/share/applications/tavro.desktop "
                         "/usr/share/tavro/tavro-autostart.desktop 2>&1"),
              "");
  }

  // The café's settings: this test's page, a loopback address of its own for the billing server
  // and the command server.
  std::random_device rd;
  const std::string addr = "127." + std::to_string(rd() % 200 + 20) + "." +
                           std::to_string(rd() % 250 + 1) + "." + std::to_string(rd() % 250 + 1);
  fs::copy_file(test::SourceDir() + "/tests/package/ReceiptPage.html", work / "page.html");
  WriteIniString(kFolder + "SetConfig.ini", "con", "httpurl",
                 "file://" + work.Path() + "page.html");
  WriteIniString(kFolder + "SetConfig.ini", "web", "bind", addr);
  WriteIniString(kFolder + "cofin.ini", "msg", "msgurl", addr);

  test::XvfbServer xvfb;
  test::PrivateCups cups;
  const std::string receipt = cups.AddQueue("TavroReceipts", true);
  SimProcess sim(8885, {"--listen", addr});

  // The cashier: an account without privileges of its own, member of the group "tavro".
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t userGid = nobody->pw_gid;
  for (const char* d : {"home", "run"}) {
    fs::create_directory(work / d);
    ASSERT_EQ(chown((work / d).c_str(), uid, userGid), 0);
    ASSERT_EQ(chmod((work / d).c_str(), 0700), 0);
  }
  WriteFile(work / "asound.conf",
            "pcm.!default { type file; slave.pcm { type null }; file 3; format \"raw\" }\n");
  const std::string sound = work / "sound.raw";
  int soundFd = open(sound.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(soundFd, 0);

  {
    pid_t pid = fork();
    if (pid == 0) {
      dup2(soundFd, 3);  // the sound device writes here, whoever runs the station
      setenv("HOME", (work / "home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
      setenv("ALSA_CONFIG_PATH", (work / "asound.conf").c_str(), 1);
      (void)!chdir("/");
      if (setgroups(1, &gid) != 0 || setgid(userGid) != 0 || setuid(uid) != 0) _exit(126);
      execl("/usr/bin/tavro", "tavro", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(soundFd);
    ASSERT_GT(pid, 0);
    struct StopStation {
      pid_t pid;
      ~StopStation() {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(100000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    } stop{pid};

    ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025), 0, 30s)) << StationLog();  // station login
    // The page has loaded, so the station has finished starting (its store is open).
    ASSERT_TRUE(
        Eventually([&] { return StationLog().find("page-loaded exe=") != std::string::npos; }, 30s))
        << StationLog();
    size_t from = sim.LineCount();
    sim.Send(R"({"Cmd":1,"MessageId":"pkg-1","cTime":"2026-12-13 12:00:00",)"
             R"("Msg":{"paytype":1,"je":"12.50","post_order_no":"P1"}})");
    auto ack = sim.WaitFor(test::IsFrame(6031), from, 15s);
    ASSERT_TRUE(ack) << StationLog();
    EXPECT_NE(ack->dump().find("pkg-1"), std::string::npos);
    EXPECT_TRUE(Eventually([&] { return fs::file_size(sound) > 0; }, 15s)) << StationLog();

    std::string text = cups.WaitPdfText(receipt, 30000);
    EXPECT_NE(text.find("可口可乐"), std::string::npos) << text << StationLog();

    // The store and the logs it wrote are the group's, writable by the group and closed to
    // every other account.
    ASSERT_EQ(stat((kFolder + "Buff.dat").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);  // the payment's id is in it
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(stat((kFolder + "tavro.Log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    for (const auto& e : fs::directory_iterator(kFolder + "tavro.Log")) {
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid) << e.path();
      EXPECT_EQ(st.st_gid, gid) << e.path();
      EXPECT_EQ(st.st_mode & 0777, 0660u) << e.path();
    }
  }

  // Purge takes the package and everything the station left in its folder, and says what.
  const std::string purged = Apt("purge tavro");
  for (const char* told : {"已删除 设置", "已删除 小票模板", "已删除 付款记录", "已删除 日志"})
    EXPECT_NE(purged.find(told), std::string::npos) << told << "\n" << purged;
  EXPECT_FALSE(PackageInstalled());
  EXPECT_FALSE(fs::exists(kFolder));
  EXPECT_FALSE(fs::exists("/usr/share/applications/tavro.desktop"));
}

}  // namespace
}  // namespace tavro
