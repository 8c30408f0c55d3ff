// The page hears what became of each receipt it asked for: the real station, its test page (which
// defines TopPrintResult), and a private cupsd with an accepting, a paused and a refusing queue.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../printing_gui/PrivateCups.h"
#include "StationFixture.h"

namespace tavro {
namespace {

class PrintResultTest : public test::StationFixture {
 protected:
  static void SetUpTestSuite() { StartDisplay("1600x1000x24"); }
  static void TearDownTestSuite() { StopDisplay(); }
};

TEST_F(PrintResultTest, ThePageHearsEachReceiptsOutcomeAfterItsCallReturned) {
  test::PrivateCups cups;  // CUPS_SERVER for this process and the station it starts
  const std::string front = cups.AddQueue("Front", true);
  cups.AddQueue("Paused");
  cups.Pause("Paused");
  cups.AddQueue("Refusing");
  cups.Reject("Refusing");
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();

  struct Case {
    const char* printer;
    int kind;
    std::string heard;  // the page's log line of the call
  };
  const Case cases[] = {
      {"Front", 0, "print-result 0 true 已发送到打印机“Front”"},
      {"Paused", 1, "print-result 1 true 已加入打印队列，打印机暂停"},
      {"Refusing", 0, "print-result 0 false 打印失败：打印机“Refusing”拒绝接受打印任务"},
  };
  int command = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    PageCommand(std::string("print ") + c.printer + " " + std::to_string(c.kind));
    // JsPrintReport itself still returns nothing.
    EXPECT_TRUE(LogHas("print-returned " + std::to_string(++command) + " undefined")) << Log();
    EXPECT_TRUE(LogHas(c.heard)) << Log();
  }
  EXPECT_NE(cups.WaitPdfText(front).find("cashier1"), std::string::npos);
  const std::string log = Log();
  // Told once each, never from inside the page's own call.
  for (const Case& c : cases) {
    EXPECT_EQ(log.find(c.heard), log.rfind(c.heard)) << log;
  }
  EXPECT_EQ(log.find("inside-call"), std::string::npos) << log;
  // The paused queue is no failure: only the refusing one is in the error log.
  EXPECT_EQ(log.find("打印失败：打印机“Paused”"), std::string::npos) << log;
  EXPECT_NE(log.find("打印失败：打印机“Refusing”"), std::string::npos) << log;
}

TEST_F(PrintResultTest, ABurstOfReceiptsAllPrintInOrderAndThoseAskedForOnExitStillPrint) {
  test::PrivateCups cups;
  const std::string front = cups.AddQueue("Front", true);
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  PageCommand("prints Front 0 3");
  const std::string sent = "print-result 0 true 已发送到打印机“Front”";
  ASSERT_TRUE(test::Eventually(
      [&] {
        const std::string l = Log();
        return l.find(sent) != std::string::npos && l.rfind(sent) > l.find(sent) &&
               l.rfind(sent, l.rfind(sent) - 1) > l.find(sent);
      },
      std::chrono::seconds(30)))
      << Log();
  // The last printed last.
  EXPECT_TRUE(test::Eventually(
      [&] { return cups.WaitPdfText(front).find("cashier1-3") != std::string::npos; },
      std::chrono::seconds(20)));

  // The page asks for receipts and ends the station at once: they still print, the last last.
  PageCommand("print-exit Front", false);
  EXPECT_EQ(WaitExit(pid_, std::chrono::seconds(30)), 0);
  pid_ = -1;
  EXPECT_TRUE(test::Eventually(
      [&] { return cups.WaitPdfText(front).find("leaving2-3") != std::string::npos; },
      std::chrono::seconds(20)));
}

// The web processes the station runs, whichever of its threads started them, the earliest started
// first.
std::vector<pid_t> WebProcessesOf(pid_t station) {
  std::vector<std::pair<unsigned long long, pid_t>> found;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(station) + "/task")) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) {
      std::ifstream statFile("/proc/" + std::to_string(child) + "/stat");
      std::string stat;
      std::getline(statFile, stat);
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      if (stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) != 0) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      rest >> field;
      if (field == "Z") continue;  // killed, and not reaped yet
      for (int i = 4; i < 22 && rest >> field; ++i) {
      }
      unsigned long long started = 0;
      rest >> started;
      found.push_back({started, child});
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<pid_t> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

TEST_F(PrintResultTest, ReceiptsStayOutOfThePagesReachAndOutliveItsProcess) {
  test::PrivateCups cups;
  const std::string front = cups.AddQueue("Front", true);
  Start();
  ASSERT_TRUE(LogHas("page-loaded")) << Log();
  PageCommand("print Front 0");
  ASSERT_TRUE(LogHas("print-result 0 true")) << Log();
  EXPECT_NE(cups.WaitPdfText(front).find("cashier1"), std::string::npos);
  // One web process: the receipts are laid out in the page's.
  std::vector<pid_t> web = WebProcessesOf(pid_);
  ASSERT_EQ(web.size(), 1u);

  // Nothing in the page leads to the receipt's document, and the receipt scheme serves the page
  // nothing.
  PageCommand("reach");
  ASSERT_TRUE(LogHas("reach-result")) << Log();
  const std::string log = Log();
  const std::string seen = log.substr(log.find("reach-result"));
  for (const char* expected : {"opener=null", "parent=self", "top=self", "frames=0", "named=null",
                               "img=error", "fetch=error"}) {
    EXPECT_NE(seen.find(expected), std::string::npos) << expected << " in " << seen;
  }

  // The page's process killed: the page comes back, and the next receipt prints.
  ASSERT_EQ(kill(web.front(), SIGKILL), 0);
  ASSERT_TRUE(test::Eventually(
      [&] {
        const std::string l = Log();
        return l.find("page-loaded") != l.rfind("page-loaded");
      },
      std::chrono::seconds(30)))
      << Log();
  PageCommand("print Front 0");
  EXPECT_TRUE(test::Eventually(
      [&] { return cups.WaitPdfText(front).find("cashier3") != std::string::npos; },
      std::chrono::seconds(20)));
  EXPECT_TRUE(test::Eventually([&] { return WebProcessesOf(pid_).size() == 1u; },
                               std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tavro