// The real station under a private X server: its own folder, a test page, the billing-server
// simulator on a loopback address of its own, sound into a file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "LoopbackServer.h"
#include "SimProcess.h"
#include "StationFixture.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "XvfbServer.h"
#include "base/IniFile.h"
#include "base/StationConfig.h"
#include "web/PageFunctionTable.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;
using test::RunCommand;
using test::SimProcess;
using test::TempDir;
using test::WriteFile;

using test::CountLines;
using test::Eventually;

// The processors a process or thread may run on ("Cpus_allowed_list" of its status file).
std::vector<pid_t> Children(pid_t parent);

std::string CpusAllowed(const fs::path& status) {
  std::string text = ReadFile(status);
  const std::string key = "Cpus_allowed_list:";
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at = text.find_first_not_of(" \t", at + key.size());
  return text.substr(at, text.find('\n', at) - at);
}

class StationTest : public test::StationFixture {
 protected:
  static void SetUpTestSuite() { StartDisplay("1600x1000x24"); }
  static void TearDownTestSuite() { StopDisplay(); }
};

TEST_F(StationTest, StartsWithSplashLoadsThePageAndBindsEveryFunction) {
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  std::string log = Log();
  // The page lists the names of the table (StationPage.h) with each one's length as it finds it.
  std::string expected;
  for (const PageFunctionInfo& f : PageFunctionTable())
    expected += (expected.empty() ? "{\"" : ",\"") + std::string(f.name) +
                "\":" + std::to_string(f.declaredArgs);
  ASSERT_FALSE(PageFunctionTable().empty());
  expected += "} exe=kl jiemi=收银 abc";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  // The splash has gone: one visible window with the caption, 452 × 248.
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }));
  EXPECT_NE(Geometry().find("Geometry: 452x248"), std::string::npos);
  EXPECT_TRUE(sim.WaitFor(test::IsFrame(6025)));  // station login on the billing server
  // Everything is drawn on the CPU: no graphics driver (nor the LLVM it brings) in the station.
  std::string maps = ReadFile("/proc/" + std::to_string(pid_) + "/maps");
  EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
  EXPECT_EQ(maps.find("libLLVM"), std::string::npos);

  // Once the page has loaded, the window's thread, the engine's threads and the page's web process
  // share one processor; the station's workers keep all.
  if (std::thread::hardware_concurrency() >= 2) {
    const fs::path proc = "/proc/" + std::to_string(pid_);
    const std::string all = CpusAllowed("/proc/self/status");
    std::string seen;  // what did not hold at the last look
    auto bound = [&] {
      const std::string main = CpusAllowed(proc / "status");
      if (main.find_first_of(",-") != std::string::npos) return seen = "main " + main, false;
      int workers = 0;
      for (const auto& task : fs::directory_iterator(proc / "task")) {
        std::string name, cpus;
        try {
          name = ReadFile(task.path() / "comm");
          cpus = CpusAllowed(task.path() / "status");
        } catch (const std::exception&) {
          continue;  // ended meanwhile
        }
        if (name.starts_with("tavro-")) {
          if (cpus == all) ++workers;
        } else if (cpus != main) {
          return seen = name + " " + cpus, false;
        }
      }
      if (workers < 5) return seen = "workers " + std::to_string(workers), false;
      int webProcesses = 0;
      for (pid_t child : Children(pid_)) {
        const fs::path p = "/proc/" + std::to_string(child);
        std::string name;
        try {
          name = ReadFile(p / "comm");
        } catch (const std::exception&) {
          continue;
        }
        if (!name.starts_with("WebKitWebProces")) continue;
        ++webProcesses;
        for (const auto& task : fs::directory_iterator(p / "task")) {
          std::string cpus;
          try {
            cpus = CpusAllowed(task.path() / "status");
          } catch (const std::exception&) {
            continue;
          }
          if (cpus != main) return seen = "web process thread " + cpus, false;
        }
      }
      if (webProcesses < 1) return seen = "no web process", false;
      return true;
    };
    EXPECT_TRUE(Eventually(bound)) << seen;
  }
}

TEST_F(StationTest, LoginGrowsTheWindowAndLogsInAndTheConnectionStateReachesThePage) {
  auto sim = std::make_unique<SimProcess>(8885, std::vector<std::string>{"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim->WaitFor(test::IsFrame(6025)));
  // The command server names the page's account once the page has logged in.
  const std::string account = "curl -s -m 5 -d '{\"Cmd\":1}' http://" + addr_ + ":8001/root/";
  EXPECT_EQ(RunCommand(account), R"({"Result":-1})");
  PageCommand("login a1 83");
  auto login = sim->WaitFor(test::IsFrame(6026));
  ASSERT_TRUE(login);
  EXPECT_NE(login->dump().find("a1"), std::string::npos) << login->dump();
  EXPECT_EQ(RunCommand(account), R"({"wbacc":"a1","Result":1})");
  EXPECT_TRUE(LogHas("constate 1"));  // the billing server answered the account login
  EXPECT_TRUE(Eventually([&] {
    return Geometry().find("Geometry: 1200x780") != std::string::npos;
  })) << Geometry();
  EXPECT_NE(Geometry().find("Position: 200,110"), std::string::npos) << Geometry();
  sim->Stop();
  EXPECT_TRUE(LogHas("constate 0"));
}

TEST_F(StationTest, PaymentShowsAnAlertPlaysAndIsAcknowledged) {
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  size_t from = sim.LineCount();
  sim.Send(R"({"Cmd":1,"MessageId":"st-1","cTime":"2026-12-13 12:00:00",)"
           R"("Msg":{"paytype":1,"je":"12.50","post_order_no":"P1"}})");
  auto ack = sim.WaitFor(test::IsFrame(6031), from);
  ASSERT_TRUE(ack);
  EXPECT_NE(ack->dump().find("st-1"), std::string::npos);
  EXPECT_TRUE(Eventually(
      [&] { return CountLines("xdotool search --onlyvisible --name '^Orvane提示$'") == 1; }));
  RunCommand("import -window root '" + dir_.Path() + "payment.png'");
  EXPECT_TRUE(Eventually(
      [&] { return fs::exists(dir_ / "sound.raw") && fs::file_size(dir_ / "sound.raw") > 0; }));
  sim.Send(R"({"Cmd":2,"Msg":{"paytype":3,"je":"8.00","CpName":"A12"}})");
  EXPECT_TRUE(LogHas("refresh-sales-list"));
}

// Told to end (SIGTERM) while it reads a payment aloud on a card that plays at a real card's pace,
// the station ends within moments instead of hearing the announcement out; an amount of thousands
// of decimals is read with two of them, and the entry names the payment.
TEST_F(StationTest, EndsAtOnceWhileAPaymentIsBeingRead) {
  test::PacedSoundCard card;
  WriteFile(dir_ / "asound.conf", ReadFile(card.ConfigPath()));
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  sim.Send(R"({"Cmd":1,"MessageId":"long-1","cTime":"2026-12-14 10:00:00",)"
           R"("Msg":{"paytype":1,"je":"1.5)" +
           std::string(3000, '7') + R"(","post_order_no":"P1"}})");
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6031)));
  ASSERT_TRUE(Eventually([&] { return card.BytesPlayed() > 0; }, 20s));
  const auto told = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  const int status = WaitExit(pid_, 30s);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told)
          .count();
  std::printf("station ended %lld ms after SIGTERM, %zu bytes of sound played\n",
              static_cast<long long>(ms), card.BytesPlayed());
  ASSERT_EQ(status, 0);
  pid_ = -1;
  EXPECT_NE(Log().find("只播报前两位小数：long-1 "), std::string::npos) << Log();
}

// No sound device when the station starts (autostart before the desktop's sound service): the
// cashier is told once, the payment waits, and once a device works it is heard in this run. After
// three starts without a device a payment is given up and logged; the late-payment alert of each
// start lists it with its time.
TEST_F(StationTest, PaymentsWaitForASoundDeviceAndAreHeardOrGivenUp) {
  const std::string noDevice = "pcm.!default { type hw; card 29 }\n";
  const std::string fileDevice = ReadFile(dir_ / "asound.conf");
  WriteFile(dir_ / "asound.conf", noDevice);
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  sim.Send(R"({"Cmd":1,"MessageId":"nd-1","cTime":"2026-12-14 08:01:02",)"
           R"("Msg":{"paytype":2,"je":"8","post_order_no":"P8"}})");
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6031)));
  ASSERT_TRUE(LogHas("语音播报失败：cannot open sound device default")) << Log();
  EXPECT_FALSE(fs::exists(dir_ / "sound.raw"));
  // The sound service comes up: ALSA reads its configuration again when it changes.
  WriteFile(dir_ / "asound.conf", fileDevice);
  EXPECT_TRUE(LogHas("语音播报恢复正常", 60s)) << Log();
  EXPECT_TRUE(Eventually(
      [&] { return fs::exists(dir_ / "sound.raw") && fs::file_size(dir_ / "sound.raw") > 0; },
      20s));
  kill(pid_, SIGTERM);
  ASSERT_EQ(WaitExit(pid_), 0);

  // A payment that never finds a device: tried at three starts, given up at the fourth.
  WriteFile(dir_ / "asound.conf", noDevice);
  Start();
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025, 2)));
  sim.Send(R"({"Cmd":1,"MessageId":"nd-2","cTime":"2026-12-14 09:03:04",)"
           R"("Msg":{"paytype":1,"je":"9","post_order_no":"P9"}})");
  ASSERT_TRUE(LogHas("tanchu-{\"Cmd\":1,\"MessageId\":\"nd-2\""));
  for (int start = 2; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    kill(pid_, SIGKILL);
    WaitExit(pid_);
    Start();
    if (start < 4) {
      EXPECT_TRUE(Eventually(
          [] {
            return CountLines("xdotool search --onlyvisible --name '^补报 1 笔未播报的收款$'") == 1;
          },
          20s));
    }
    ASSERT_TRUE(LogHas("page-loaded"));
  }
  EXPECT_TRUE(LogHas("收款语音播报已放弃（3 次启动均未能播出）：nd-2")) << Log();
  EXPECT_EQ(Log().find("收款语音播报已放弃（3 次启动均未能播出）：nd-1"), std::string::npos)
      << "heard, never given up";
}

// The station's folder on a file system that fills up: a payment is still heard, once in this run,
// and not acknowledged until the store records it; once there is room again its next delivery is
// acknowledged without being heard again, and the log says recording works again.
TEST_F(StationTest, AFullDiskLosesNoPaymentAndHearsNoneTwice) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // The folder's files move onto a small file system mounted in its place; the sound is captured
  // elsewhere, since the full disk is the point.
  TempDir aside, capture;
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    fs::copy(e.path(), aside / e.path().filename().string(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=96m tmpfs " + dir_.Path()).c_str()), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { (void)std::system(("umount -l " + at).c_str()); }
  } unmount{dir_.Path()};
  for (const auto& e : fs::directory_iterator(aside.Path()))
    fs::copy(e.path(), dir_ / e.path().filename().string(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string raw = capture / "sound.raw";
  // Appended to through a pipe, not started afresh for each file, so the capture holds
  // everything heard.
  WriteFile(dir_ / "asound.conf",
            "pcm.!default { type file; slave.pcm { type null }; file \"|cat >>" + raw +
                "\"; format \"raw\" }\n");
  auto played = [&] { return fs::exists(raw) ? fs::file_size(raw) : 0; };
  const size_t chime = test::Samples(voice_->Path() + "swav/叮咚.wav").size();

  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  (void)std::system(("dd if=/dev/zero of=" + dir_.Path() + "filler bs=64k 2>/dev/null").c_str());
  const std::string payment = R"({"Cmd":1,"MessageId":"full-1","cTime":"2026-12-14 10:00:00",)"
                              R"("Msg":{"paytype":1,"je":"7","post_order_no":"F1"}})";
  auto acked = [&] {
    for (const Json& j : sim.Lines())
      if (test::IsFrame(6031)(j) && j.dump().find("full-1") != std::string::npos) return true;
    return false;
  };
  sim.Send(payment);
  ASSERT_TRUE(Eventually([&] { return played() > chime; }, 20s))
      << "heard, though not recorded: " << played() << " bytes played\n"
      << Log();
  EXPECT_TRUE(Eventually(
      [] { return CountLines("xdotool search --onlyvisible --name '^Orvane提示$'") >= 2; }, 10s))
      << "the payment's alert and the one that says the disk is full";
  std::this_thread::sleep_for(2s);
  const size_t heard = played();
  EXPECT_FALSE(acked()) << "acknowledged before it was recorded";
  // Delivered again while the disk is still full: only the chime.
  sim.Send(payment);
  ASSERT_TRUE(Eventually([&] { return played() >= heard + chime; }, 20s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(played(), heard + chime) << "heard twice in one run";
  EXPECT_FALSE(acked());

  fs::remove(dir_ / "filler");  // room again
  sim.Send(payment);
  EXPECT_TRUE(Eventually(acked, 20s)) << "recorded and acknowledged once there is room";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(played(), heard + 2 * chime) << "not heard again";
  EXPECT_TRUE(LogHas("付款记录恢复正常")) << Log();
  // What could not be logged while the disk was full is counted, and said once there is room.
  EXPECT_TRUE(LogHas("entries lost: the disk was full")) << Log();
}

TEST_F(StationTest, SecondCopyShowsTheFirstAndEndsWithoutAWindow) {
  // A tray to come back from: without one the page's hide minimises instead.
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; })) << "icon not embedded";
  PageCommand("hide");
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }));  // the icon's alone
  pid_t second = Launch();
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; }));
  trayer.Stop();
}

TEST_F(StationTest, ExitFromThePageAndSigtermEndCleanlyWithTheLogWritten) {
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  PageCommand("exit");
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
  EXPECT_NE(Log().find("bye"), std::string::npos);

  // The block went with the first copy: the next start is a first copy again.
  Start();
  ASSERT_TRUE(Eventually(
      [&] {
        std::string log = Log();
        return log.find("page-loaded", log.find("bye")) != std::string::npos;
      },
      20s));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

// A script injected into the café's page cannot widen what pages may do at the next start; where
// goods orders go is the page's to change, but the owner hears of it at the next start. The public
// default frame key is named at every start.
TEST_F(StationTest, ThePagesSettingWritesAreBoundedAndToldAtTheNextStart) {
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  EXPECT_TRUE(LogHas(kDefaultFrameKeyWarning)) << Log();
  const std::string before = ReadFile(dir_ / "SetConfig.ini");
  PageCommand("setconfig con origins http://evil.example:81");
  PageCommand("setconfig con devtools 1");
  EXPECT_EQ(ReadFile(dir_ / "SetConfig.ini"), before);
  EXPECT_TRUE(LogHas("Refused the page's write of SetConfig.ini [con] devtools")) << Log();
  PageCommand("setconfig con jfserverip 10.6.6.7");
  EXPECT_TRUE(LogHas("页面修改了 SetConfig.ini [con] jfserverip：“” → “10.6.6.7”")) << Log();
  PageCommand("exit");
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
  Start();
  EXPECT_TRUE(LogHas("上次运行时页面修改了设置：SetConfig.ini [con] jfserverip：“” → “10.6.6.7”"))
      << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

// A goods service that takes the connection and never answers: ending the station must not wait
// for the forwarding client's 30 s time-out.
TEST_F(StationTest, SigtermWhileAForwardHangsEndsAtOnce) {
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(58760);
  inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  WriteIniString(dir_ / "SetConfig.ini", "con", "jfserverip", addr_);
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  PageCommand("forward question", false);  // the page waits for the reply
  pollfd p{silent, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the station did not connect to the goods service";
  const int held = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(held, 0);
  std::this_thread::sleep_for(300ms);  // the request is sent and its reply awaited
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(pid_, 10s), 0);
  pid_ = -1;
  close(held);
  close(silent);
}

TEST_F(StationTest, TrayIconTogglesTheWindowAndItsMenuEndsTheStation) {
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  // The icon sits in the tray at the top right corner and carries the caption too.
  ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; })) << "icon not embedded";
  RunCommand("xdotool mousemove 1583 16 click 1");
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }));  // hidden
  RunCommand("xdotool mousemove 1583 16 click 1");
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; }));  // shown again
  RunCommand("xdotool mousemove 1583 16 click 3");
  std::this_thread::sleep_for(500ms);
  RunCommand("xdotool key Up Return");  // 退出, the menu's last item
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
  trayer.Stop();
}

// The café's page over HTTP, its address written without a scheme; its load handler logs in and
// stays busy, so the link's state arrives while it cannot run scripts; then it reloads itself.
TEST_F(StationTest, PageHearsTheConnectionStateAfterABusyLoadAndAfterAReload) {
  SimProcess sim(8885, {"--listen", addr_});
  const std::string page = ReadFile(test::SourceDir() + "/tests/station_gui/BusyLoginPage.html");
  test::LoopbackServer server(
      [&page](const std::string& target) {
        if (target == "/page.html") return test::LoopbackReply{200, "", page};
        return test::LoopbackReply{404, "", ""};
      },
      addr_);
  WriteIniString(dir_ / "SetConfig.ini", "con", "httpurl",
                 addr_ + ":" + std::to_string(server.Port()) + "/page.html");
  Start();
  ASSERT_TRUE(LogHas("load-handler-done first")) << Log();
  EXPECT_TRUE(sim.WaitFor(test::IsFrame(6026)));  // the account login
  EXPECT_TRUE(LogHas("constate 1 first loaded=true viewport 1200x780")) << Log();
  EXPECT_TRUE(LogHas("load-handler-done after-reload")) << Log();
  EXPECT_TRUE(LogHas("constate 1 after-reload loaded=true viewport 1200x780")) << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("loaded=false"), std::string::npos) << log;
  // The viewport the page sees in the task that made the login call: the engine gives the page
  // the new size only between tasks (see the README).
  const size_t at = log.find("after-login viewport ");
  ASSERT_NE(at, std::string::npos);
  RecordProperty("viewport_after_login", log.substr(at + 21, log.find('\r', at) - at - 21));
}

// The page server comes up 6 s after the station: the station's error screen takes the splash's
// place, the page is loaded by itself once the server answers, and the outage leaves one entry
// for its start and one for its end.
TEST_F(StationTest, PageServerThatComesUpLateIsLoadedByItself) {
  SimProcess sim(8885, {"--listen", addr_});
  const std::string page = ReadFile(dir_ / "StationPage.html");
  const int port = test::FreeLoopbackPort();
  WriteIniString(dir_ / "SetConfig.ini", "con", "httpurl",
                 "http://" + addr_ + ":" + std::to_string(port) + "/StationPage.html");
  const auto start = std::chrono::steady_clock::now();
  Start();
  ASSERT_TRUE(LogHas("收银页面无法打开")) << Log();
  // The splash has given way to the error screen: one visible window with the caption.
  EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }, 4s));
  std::this_thread::sleep_until(start + 6s);
  test::LoopbackServer server(
      [&page](const std::string&) {
        return test::LoopbackReply{200, "", page};
      },
      addr_, port);
  ASSERT_TRUE(LogHas("page-loaded", 30s)) << Log();
  ASSERT_TRUE(LogHas("收银页面已恢复")) << Log();
  PageCommand("login a1 83");  // the functions work
  EXPECT_TRUE(LogHas("constate 1"));
  const std::string log = Log();
  auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("收银页面无法打开"), 1u) << log;
  EXPECT_EQ(count("收银页面已恢复"), 1u) << log;
  EXPECT_EQ(count("page-loaded"), 1u) << log;
}

// ---- what the station's children and other accounts can reach

// Socket inode of each /proc/net/tcp row whose local and remote address ("7F000001:1F41", as the
// kernel prints them) and state match; an empty pattern matches any.
std::vector<std::string> TcpInodes(const std::string& local, const std::string& remote,
                                   const std::string& state) {
  std::vector<std::string> inodes;
  std::istringstream rows(ReadFile("/proc/net/tcp"));
  std::string row;
  std::getline(rows, row);  // heading
  while (std::getline(rows, row)) {
    std::istringstream f(row);
    std::string sl, loc, rem, st, queues, timer, retr, uid, timeout, inode;
    f >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if ((local.empty() || loc == local) && (remote.empty() || rem == remote) &&
        (state.empty() || st == state))
      inodes.push_back(inode);
  }
  return inodes;
}

std::string KernelAddress(const std::string& ip, int port) {
  in_addr a{};
  inet_pton(AF_INET, ip.c_str(), &a);
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", a.s_addr, port);
  return text;
}

struct OpenDescriptor {
  std::string fd, target;
  bool closeOnExec;
};

std::vector<OpenDescriptor> Descriptors(pid_t pid) {
  std::vector<OpenDescriptor> all;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code gone;
    fs::path target = fs::read_symlink(e.path(), gone);
    if (gone) continue;
    std::string info;
    try {
      info = ReadFile(proc / "fdinfo" / e.path().filename());
    } catch (const std::exception&) {
      continue;
    }
    size_t at = info.find("flags:");
    unsigned long flags = at == std::string::npos ? 0 : std::stoul(info.substr(at + 6), nullptr, 8);
    all.push_back({e.path().filename().string(), target.string(), (flags & O_CLOEXEC) != 0});
  }
  return all;
}

std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& p : fs::directory_iterator("/proc")) {
    std::string stat;
    try {
      stat = ReadFile(p.path() / "stat");
    } catch (const std::exception&) {
      continue;
    }
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    if (std::stoi(stat.substr(close + 4)) == parent) children.push_back(std::stoi(stat));
  }
  return children;
}

// The station's sockets (command server, a request's connection, billing link, a forward) and
// files (logs, store) are close-on-exec, and none of them is in its web or network process; what
// it creates is its group's and never other accounts'; a killed write's temporary settings files
// are gone at the next start.
TEST_F(StationTest, NothingOfTheStationLeaksIntoItsChildrenOrToOtherAccounts) {
  const std::string d = dir_.Path();
  for (const char* name : {".SetConfig.ini.Ab12Cd", ".cofin.ini.x9Y8z7", ".SetConfig.ini.Ab12Cd7",
                           ".keys.ini.Ab12Cd", "SetConfig.ini.Ab12Cd"}) {
    WriteFile(d + name, "[con]\r\nhttpurl=left over\r\n");
  }
  fs::create_directory(d + ".cofin.ini.Dir123");

  const int goods = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(goods, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(58760);
  inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
  ASSERT_EQ(bind(goods, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(goods, 4), 0);
  WriteIniString(dir_ / "SetConfig.ini", "con", "jfserverip", addr_);
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));

  // A forward held open by a goods service that does not answer, and a client of the command
  // server that keeps its connection.
  PageCommand("forward question", false);
  pollfd p{goods, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the station did not connect to the goods service";
  const int held = accept4(goods, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(held, 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sa.sin_port = htons(8001);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);

  const std::string station = KernelAddress(addr_, 8001);
  struct Expected {
    const char* what;
    std::string local, remote, state;
  } expected[] = {
      {"command server", station, "", "0A"},
      {"a request's connection", station,
       KernelAddress(inet_ntoa(mine.sin_addr), ntohs(mine.sin_port)), "01"},
      {"billing link", "", KernelAddress(addr_, 8885), "01"},
      {"forward", "", KernelAddress(addr_, 58760), "01"},
  };
  std::set<std::string> stationSockets;
  std::string missing;
  ASSERT_TRUE(Eventually([&] {
    stationSockets.clear();
    for (const auto& fd : Descriptors(pid_))
      if (fd.target.rfind("socket:[", 0) == 0) stationSockets.insert(fd.target);
    for (const auto& e : expected) {
      bool found = false;
      for (const auto& inode : TcpInodes(e.local, e.remote, e.state))
        found = found || stationSockets.count("socket:[" + inode + "]");
      if (!found) {
        missing = e.what;
        return false;
      }
    }
    return true;
  })) << "the station does not hold its "
      << missing << " socket";

  std::set<std::string> stationFiles;  // files of its folder the station itself holds
  for (const auto& fd : Descriptors(pid_)) {
    bool own = fd.target.rfind(d, 0) == 0;
    if (own) stationFiles.insert(fd.target);
    if (own || fd.target.rfind("socket:[", 0) == 0) {
      EXPECT_TRUE(fd.closeOnExec) << "descriptor " << fd.fd << " " << fd.target;
    }
  }
  EXPECT_TRUE(stationFiles.count(d + "Buff.dat")) << "the store is open";

  int webProcesses = 0;
  for (pid_t child : Children(pid_)) {
    std::string comm = ReadFile("/proc/" + std::to_string(child) + "/comm");
    webProcesses += comm.rfind("WebKitWebProces", 0) == 0;
    for (const auto& fd : Descriptors(child)) {
      EXPECT_EQ(stationSockets.count(fd.target), 0u) << comm << " holds " << fd.target;
      // The network processes keep the page's cookies in WebData/, and the receipt renderer's
      // engine its own data under the account's XDG folders ($HOME is the station folder here):
      // only the station's own files (logs, store, settings) must stay out.
      EXPECT_EQ(stationFiles.count(fd.target), 0u) << comm << " holds " << fd.target;
      if (fd.target.rfind(d + "WebData/", 0) != 0 && fd.target.rfind(d + ".local/", 0) != 0 &&
          fd.target.rfind(d + ".cache/", 0) != 0) {
        EXPECT_NE(fd.target.rfind(d, 0), 0u) << comm << " holds " << fd.target;
      }
    }
  }
  EXPECT_GE(webProcesses, 1);

  // Leftovers of the station's own settings writes are gone; look-alikes stay.
  for (const char* gone : {".SetConfig.ini.Ab12Cd", ".cofin.ini.x9Y8z7"})
    EXPECT_FALSE(fs::exists(d + gone)) << gone;
  for (const char* kept :
       {".SetConfig.ini.Ab12Cd7", ".keys.ini.Ab12Cd", "SetConfig.ini.Ab12Cd", ".cofin.ini.Dir123"})
    EXPECT_TRUE(fs::exists(d + kept)) << kept;

  // Everything the station (and the browser it started) made is its group's only.
  ASSERT_TRUE(Eventually([&] { return fs::exists(d + "Buff.dat-wal"); }));
  int checked = 0;
  for (const fs::path top : {dir_ / "tavro.Log", dir_ / "Buff.dat", dir_ / "Buff.dat-wal",
                             dir_ / "Buff.dat-shm", dir_ / "WebData"}) {
    if (!fs::exists(top)) continue;
    std::vector<fs::path> paths{top};
    if (fs::is_directory(top))
      for (const auto& e : fs::recursive_directory_iterator(top)) paths.push_back(e.path());
    for (const auto& path : paths) {
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      if (S_ISLNK(st.st_mode)) continue;
      EXPECT_EQ(st.st_mode & 0007, 0u) << path << " mode " << std::oct << (st.st_mode & 07777);
      ++checked;
    }
  }
  EXPECT_GE(checked, 5);
  // The logs and the store stay writable for a second cashier of the group.
  for (const fs::path path : {dir_ / "Buff.dat", dir_ / "Buff.dat-wal"}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0060, 0060u) << path;
  }
  for (const auto& e : fs::directory_iterator(dir_ / "tavro.Log")) {
    struct stat st {};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << e.path();
  }
  close(client);
  close(held);
  close(goods);
}

// The tray icon shows the link: greyed while the billing server is away, in colour once the link
// is up. Measured on the screen as the mean saturation of the icon's corner of the tray.
TEST_F(StationTest, TrayIconIsGreyUntilTheLinkIsUp) {
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  auto saturation = [] {
    return std::stod(
        RunCommand("import -window root -crop 28x28+1569+2 png:- | convert png:- "
                   "-colorspace HSL -channel G -separate -format '%[fx:mean]' info:"));
  };
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; })) << "icon not embedded";
  std::this_thread::sleep_for(300ms);
  const double away = saturation();
  EXPECT_LT(away, 0.05) << "the icon is not grey while the billing server is away";
  SimProcess sim(8885, {"--listen", addr_});
  ASSERT_TRUE(LogHas("constate 1"));
  double up = 0;
  EXPECT_TRUE(Eventually([&] {
    up = saturation();
    return up > away + 0.05;
  })) << "saturation while away "
      << away << ", connected " << up;
  trayer.Stop();
}

}  // namespace
}  // namespace tavro
