// The page hears what became of each receipt it asked for: the real station, its test page (which
// defines TopPrintResult), and a private cupsd with an accepting, a paused and a refusing queue.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tavro
