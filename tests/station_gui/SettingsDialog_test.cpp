// The settings dialog in the real station under a private X server: opened from the tray menu
// with xdotool (tray icon embedded in trayer), values typed into it and saved with Enter. The
// station runs from a folder of its own, the billing-server simulators on loopback addresses of
// their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "../printing_gui/PrivateCups.h"
#include "FreePort.h"
#include "LoopbackServer.h"
#include "SimProcess.h"
#include "StationPage.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "base/IniFile.h"
#include "printing/ReportTemplate.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Eventually;
using test::ReadFile;
using test::RunCommand;
using test::SimProcess;
using test::TempDir;
using test::WriteFile;
using test::XdotoolOnWindow;

constexpr const char* kSettingsWindow = "'^设置 - 吧台商品销售$'";

std::string RandomLoopback(std::random_device& rd) {
  return "127." + std::to_string(rd() % 200 + 20) + "." + std::to_string(rd() % 250 + 1) + "." +
         std::to_string(rd() % 250 + 1);
}

int CountLines(const std::string& command) {
  try {
    std::string out = RunCommand(command + " 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  } catch (const std::exception&) {
    return 0;
  }
}

class StationSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new test::XvfbServer("1600x1000x24"); }
  static void TearDownTestSuite() { delete xvfb_; }

  void SetUp() override {
    std::random_device rd;
    addr_ = RandomLoopback(rd);
    addr2_ = RandomLoopback(rd);
    const std::string d = dir_.Path();
    fs::copy_file(test::BinaryDir() + "/tavro", d + "tavro");
    for (const char* f : {"assets/splash.png", "assets/tavro.png", "templates/spxiaoshou.rmf",
                          "templates/spjiaoban.rmf"}) {
      fs::copy_file(test::SourceDir() + "/" + f, d + fs::path(f).filename().string());
    }
    WriteFile(d + "StationPage.html", test::StationPage());
    // The first-start hint counts as shown: it would lie over what the tests click.
    WriteFile(d + "SetConfig.ini", "[con]\r\nhttpurl=file://" + d +
                                       "StationPage.html\r\n[web]\r\nport=8001\r\nbind=" + addr_ +
                                       "\r\n[station]\r\ntrayhint=1\r\n");
    WriteFile(d + "cofin.ini", "[msg]\r\nmsgurl=http://" + addr_ + "\r\n");
    WriteFile(d + "asound.conf", "pcm.!default { type null }\n");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string d = dir_.Path();
      setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
      setenv("HOME", d.c_str(), 1);
      setenv("ALSA_CONFIG_PATH", (d + "asound.conf").c_str(), 1);
      (void)!chdir("/");
      execl((d + "tavro").c_str(), "tavro", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  std::string Log() {
    std::string all;
    if (!fs::exists(dir_ / "tavro.Log")) return all;
    for (const auto& e : fs::directory_iterator(dir_ / "tavro.Log")) all += ReadFile(e.path());
    return all;
  }
  bool LogHas(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  size_t LogCount(const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  void PageCommand(const std::string& verb) {
    const std::string n = std::to_string(++commands_);
    WriteIniString(dir_ / "cofin.ini", "test", "cmd", n + " " + verb);
    ASSERT_TRUE(LogHas("done " + n)) << verb;
  }
  bool SettingsOpen() {
    return CountLines(std::string("xdotool search --onlyvisible --name ") + kSettingsWindow) == 1;
  }
  // Right-click on the tray icon (trayer at the top right, or at `x` when it is elsewhere), first
  // menu item ("设置").
  void OpenSettingsFromTray(int x = 1583) {
    RunCommand("xdotool mousemove " + std::to_string(x) + " 16 click 3");
    std::this_thread::sleep_for(500ms);
    RunCommand("xdotool key Down Return");
    ASSERT_TRUE(Eventually([&] { return SettingsOpen(); }, 10s)) << "no settings window";
    XdotoolOnWindow(std::string("search --onlyvisible --name ") + kSettingsWindow + " windowfocus");
    std::this_thread::sleep_for(300ms);
  }
  std::string SettingsGeometry() {
    return XdotoolOnWindow(std::string("search --onlyvisible --name ") + kSettingsWindow +
                           " getwindowgeometry");
  }
  // Keys into the focused window, one xdotool call.
  void Keys(const std::string& args) { RunCommand("xdotool " + args); }

  TempDir dir_;
  std::string addr_, addr2_;
  pid_t pid_ = -1;
  int commands_ = 0;
  static inline test::XvfbServer* xvfb_ = nullptr;
};

// The billing server moves: a bad address is refused in the dialog and written nowhere; the good
// one is saved and the running link goes there at once, the cashier's account login with it.
TEST_F(StationSettingsTest, ASavedBillingAddressIsUsedByTheLinkAtOnce) {
  SimProcess first(8885, {"--listen", addr_});
  SimProcess second(8885, {"--listen", addr2_});
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  ASSERT_TRUE(first.WaitFor(test::IsFrame(6025)));
  PageCommand("login 收银员 7");
  ASSERT_TRUE(first.WaitFor(test::IsFrame(6026)));

  OpenSettingsFromTray();
  const std::string geometry = SettingsGeometry();
  // The billing address field has the focus: a value with a port is refused.
  Keys("key ctrl+a");
  Keys("type --delay 20 " + addr2_ + ":8885");
  Keys("key Return");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(SettingsOpen()) << "a refused value keeps the dialog open";
  // Its reason appears without moving the buttons under the pointer.
  EXPECT_EQ(SettingsGeometry(), geometry);
  EXPECT_EQ(ReadIniString(dir_ / "cofin.ini", "msg", "msgurl", ""), "http://" + addr_);
  EXPECT_EQ(second.LineCount(), 1u) << "nothing reached the second server";  // its port line

  Keys("key ctrl+a");
  Keys("type --delay 20 " + addr2_);
  Keys("key Return");
  EXPECT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s));
  EXPECT_EQ(ReadIniString(dir_ / "cofin.ini", "msg", "msgurl", ""), addr2_);
  EXPECT_TRUE(second.WaitFor(test::IsFrame(6025)));  // station login on the new server
  auto account = second.WaitFor(test::IsFrame(6026));
  ASSERT_TRUE(account);
  EXPECT_EQ(JsonInt((*account)["fields"], "wbid"), 7) << account->dump();
  EXPECT_TRUE(first.WaitFor(test::IsEvent("disconnect")));
  EXPECT_TRUE(LogHas("constate 1")) << Log();

  // Opened again, it shows the saved address; its link test reaches that server, off the main
  // thread, and says so in words.
  const size_t before = second.LineCount();
  OpenSettingsFromTray();
  Keys("key Tab space");  // the link test button, after the address
  EXPECT_TRUE(LogHas("链路测试：连接成功，服务器应答正常（" + addr2_ + ":8885）", 10s)) << Log();
  EXPECT_TRUE(second.WaitFor(test::IsEvent("connect", 2), before));
  Keys("key Escape");
  EXPECT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s));
  trayer.Stop();
}

// The owner saves a new billing address again and again while payments and goods orders arrive:
// each save stops the link while its thread may be waiting for the main thread to show an alert.
// The station never freezes (the page answers throughout), and every payment is announced once.
TEST_F(StationSettingsTest, SavingTheBillingAddressDuringBurstsNeverFreezesTheStation) {
  SimProcess first(8885, {"--listen", addr_, "--redeliver"});
  SimProcess second(8885, {"--listen", addr2_, "--redeliver"});
  // The tray at the top left, away from the alerts near the bottom right corner.
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  ASSERT_TRUE(first.WaitFor(test::IsFrame(6025)));
  constexpr int kSaves = 50, kPerBurst = 3;
  std::vector<std::string> ids;
  auto slowest = std::chrono::milliseconds(0);
  for (int save = 0; save < kSaves; ++save) {
    SCOPED_TRACE("save " + std::to_string(save));
    // Every payment goes to both servers, as the billing server keeps what was not acknowledged
    // for whichever connection comes next; the station announces each once.
    for (int k = 0; k < kPerBurst; ++k) {
      const std::string id = "s" + std::to_string(save) + "-" + std::to_string(k);
      ids.push_back(id);
      const std::string payment = R"({"Cmd":1,"MessageId":")" + id +
                                  R"(","cTime":"2026-12-14 10:00:00","Msg":{"paytype":1,"je":"1.)" +
                                  std::to_string(save % 10) + R"(0","post_order_no":")" + id +
                                  R"("}})";
      first.Send(payment);
      second.Send(payment);
    }
    const std::string order =
        R"({"Cmd":2,"Msg":{"CpName":"A)" + std::to_string(save) + R"(","paytype":3,"je":"5"}})";
    first.Send(order);
    second.Send(order);
    OpenSettingsFromTray(16);
    Keys("key ctrl+a");
    Keys("type --delay 5 " + (save % 2 == 0 ? addr2_ : addr_));
    Keys("key Return");
    ASSERT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s)) << "the save did not end";
    // The page still answers its calls.
    const auto asked = std::chrono::steady_clock::now();
    PageCommand("ping");
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - asked));
  }
  std::printf("page answered every call; slowest answer after a save: %lld ms\n",
              static_cast<long long>(slowest.count()));
  // Every payment announced once: its alert shown ("tanchu-" follows the alert) and its voice
  // queued; and acknowledged on one connection or the other.
  for (const std::string& id : ids) {
    const std::string shown = "tanchu-{\"Cmd\":1,\"MessageId\":\"" + id + "\"";
    EXPECT_TRUE(Eventually([&] { return LogCount(shown) >= 1; }, 30s)) << id;
    EXPECT_EQ(LogCount(shown), 1u) << id;
  }
  auto acked = [&](SimProcess& sim) {
    std::set<std::string> out;
    for (const Json& j : sim.Lines())
      if (test::IsFrame(6031)(j) && j.contains("fields"))
        out.insert(JsonText(j["fields"], "MessageId"));
    return out;
  };
  for (const std::string& id : ids) {
    EXPECT_TRUE(
        Eventually([&] { return acked(first).count(id) + acked(second).count(id) > 0; }, 30s))
        << id << " never acknowledged";
  }
  trayer.Stop();
}

// The page moves to another origin: the new page loads and its calls reach the station. Later
// addresses that fail are named as saved.
TEST_F(StationSettingsTest, ASavedPageAddressLoadsTheNewPageWithItsFunctions) {
  SimProcess sim(8885, {"--listen", addr_});
  const std::string page = test::StationPage();
  test::LoopbackServer server(
      [&page](const std::string& target) {
        if (target == "/bar.html") return test::LoopbackReply{200, "", page};
        return test::LoopbackReply{404, "", ""};
      },
      addr2_);
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  OpenSettingsFromTray();
  const std::string url = server.Origin() + "/bar.html";
  Keys("key Tab Tab ctrl+a");  // billing address, link test, page address
  Keys("type --delay 20 " + url);
  Keys("key Return");
  EXPECT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s));
  EXPECT_EQ(ReadIniString(dir_ / "SetConfig.ini", "con", "httpurl", ""), url);
  // The page logs through a page function: only a page the station binds can.
  EXPECT_TRUE(Eventually([&] { return LogCount("page-loaded") == 2; }, 20s))
      << server.Requests() << RunCommand("ls -la " + dir_.Path() + "tavro.Log") << Log();
  EXPECT_GE(server.Requests(), 1);
  EXPECT_TRUE(LogHas("constate 1")) << Log();

  // Addresses where nothing answers: the error screen's entry names each one as it is set now,
  // also the second one saved while the first still fails.
  for (int i = 0; i < 2; ++i) {
    const std::string dead = "http://" + addr2_ + ":" + std::to_string(test::FreeLoopbackPort()) +
                             "/dead" + std::to_string(i) + ".html";
    OpenSettingsFromTray();
    Keys("key Tab Tab ctrl+a");
    Keys("type --delay 20 " + dead);
    Keys("key Return");
    ASSERT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s));
    EXPECT_TRUE(LogHas("页面地址 SetConfig.ini [con] httpurl=" + dead)) << Log();
  }
  trayer.Stop();
}

// A receipt kind's printer: chosen in the list, tried with a test print there, saved into the
// kind's template. A private CUPS server with two queues, the first the system's default.
TEST_F(StationSettingsTest, ATestPrintGoesToTheChosenPrinterWhichIsSavedForTheReceiptKind) {
  test::PrivateCups cups;  // CUPS_SERVER for this process and the station it starts
  const std::string front = cups.AddQueue("Front", true);
  const std::string kitchen = cups.AddQueue("Kitchen");
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  OpenSettingsFromTray();
  // Billing address, link test, page address, then the sales receipt's printer list: past "not
  // chosen" and "Front（系统默认）" to "Kitchen"; then its test print button.
  Keys("key Tab Tab Tab");
  Keys("key Down Down");
  Keys("key Tab space");
  const std::string text = cups.WaitPdfText(kitchen, 30000);
  EXPECT_NE(text.find("12.50"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(front)) << "nothing on the default printer";
  // Back to the page address, whose Enter saves.
  Keys("key shift+Tab shift+Tab");
  Keys("key Return");
  EXPECT_TRUE(Eventually([&] { return !SettingsOpen(); }, 10s));
  EXPECT_EQ(ReportTemplate::Load(dir_ / "spxiaoshou.rmf").Printer(), "Kitchen");
  EXPECT_EQ(ReportTemplate::Load(dir_ / "spjiaoban.rmf").Printer(), "");
  // A sales receipt for which the page names no printer goes where the settings chose.
  fs::remove(kitchen);
  PageCommand("print  0");
  EXPECT_NE(cups.WaitPdfText(kitchen, 30000).find("cashier"), std::string::npos);
  EXPECT_TRUE(LogHas("print-result 0 true 已发送到打印机“Kitchen”")) << Log();
  EXPECT_FALSE(fs::exists(front)) << "nothing on the default printer";
  trayer.Stop();
}

// An account that cannot write the station's folder is told so, and how to fix it, before the
// station starts; it then starts anyway. Needs root to become the unprivileged account "nobody".
TEST_F(StationSettingsTest, AnAccountThatCannotWriteTheFolderIsToldHowToFixIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the station as another account";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The folder belongs to root and is only readable for others; the account's own home is its.
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(dir_ / "tavro", fs::perms::owner_all | fs::perms::others_read |
                                      fs::perms::others_exec | fs::perms::group_read |
                                      fs::perms::group_exec);
  TempDir home;
  ASSERT_EQ(chown(home.Path().c_str(), uid, gid), 0);
  const std::string errFile = home.Path() + "stderr.txt";
  SimProcess sim(8885, {"--listen", addr_});
  pid_ = fork();
  if (pid_ == 0) {
    const std::string h = home.Path();
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
    setenv("HOME", h.c_str(), 1);
    setenv("ALSA_CONFIG_PATH", (dir_.Path() + "asound.conf").c_str(), 1);
    (void)!chdir("/");
    execl((dir_.Path() + "tavro").c_str(), "tavro", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string warning = "'^吧台商品销售 - 无法保存付款记录$'";
  ASSERT_TRUE(Eventually(
      [&] { return CountLines("xdotool search --onlyvisible --name " + warning) == 1; }, 20s))
      << ReadFile(errFile);
  const std::string err = ReadFile(errFile);
  for (const std::string& part :
       std::vector<std::string>{"账户“nobody”", dir_.Path() + "（程序文件夹）",
                                "sudo adduser nobody tavro", "付款通知不会播报"}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  }
  // Nothing of the station runs while the cashier reads it: the link has not connected.
  EXPECT_EQ(sim.LineCount(), 1u);  // the port line only
  XdotoolOnWindow("search --onlyvisible --name " + warning + " windowfocus");
  std::this_thread::sleep_for(300ms);
  RunCommand("xdotool key Return");
  // Then the station starts: its window shows and the link logs the station in.
  EXPECT_TRUE(Eventually(
      [&] { return CountLines("xdotool search --onlyvisible --name '^吧台商品销售$'") >= 1; },
      20s));
  EXPECT_TRUE(sim.WaitFor(test::IsFrame(6025)));
}

}  // namespace
}  // namespace tavro
