// The page's receipts, waiting and printed from the default GLib main loop (no display needed).
// The printing here runs nested main loops, as rendering a receipt does.
#include "station/gtk/ReceiptQueue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"

namespace tavro {
namespace {

// Runs the default main context, nested in whatever runs it now, until nothing is left to do.
void RunPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class ReceiptQueueTest : public ::testing::Test {
 protected:
  std::string ErrorLog() { return test::TodaysLog(LogType::Error); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  test::TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  std::vector<std::string> printed;
  int depth = 0, deepest = 0;
  std::function<void(const ReceiptRequest&)> whilePrinting = [](const ReceiptRequest&) {};
  ReceiptQueue::Print Printer() {
    return [this](const ReceiptRequest& r) {
      deepest = std::max(deepest, ++depth);
      struct Out {
        int& depth;
        ~Out() { --depth; }
      } out{depth};
      whilePrinting(r);
      RunPending();  // the receipt's steps run the main loop meanwhile
      printed.push_back(r.request);
    };
  }
};

TEST_F(ReceiptQueueTest, PrintsFromTheLoopInOrderOneAtATimeAndTheCallerGoesOnAtOnce) {
  ReceiptQueue queue(Printer());
  ASSERT_TRUE(queue.Add({"a", ReceiptKind::Sales, "P"}));
  EXPECT_TRUE(printed.empty());  // not inside the caller's call
  // More arrive while the first prints, from the page's calls the nested loop answers.
  whilePrinting = [&](const ReceiptRequest& r) {
    if (r.request == "a") {
      queue.Add({"b", ReceiptKind::ShiftHandover, "P"});
      queue.Add({"c", ReceiptKind::Sales, "Q"});
    }
    if (r.request == "b") throw std::runtime_error("printer on fire");
  };
  RunPending();
  EXPECT_EQ(printed, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(queue.Waiting(), 0u);
  // What a print throws is logged, and the next one still prints.
  EXPECT_NE(ErrorLog().find("printer on fire=TReceiptQueue="), std::string::npos) << ErrorLog();
}

TEST_F(ReceiptQueueTest, PastItsBoundReceiptsAreRefusedCountedAndLoggedOnceABurst) {
  ReceiptQueue queue(Printer(), 2);
  std::vector<bool> added;
  whilePrinting = [&](const ReceiptRequest& r) {
    if (r.request != "first") return;
    for (const char* name : {"b", "c", "d", "e", "f"})
      added.push_back(queue.Add({name, ReceiptKind::Sales, ""}));
  };
  queue.Add({"first", ReceiptKind::Sales, ""});
  RunPending();
  EXPECT_EQ(added, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(printed, (std::vector<std::string>{"first", "b", "c"}));
  const std::string log = ErrorLog();
  EXPECT_EQ(Count(log, "新的小票不打印"), 1u) << log;
  EXPECT_EQ(Count(log, "3 张小票因待打印的过多而未打印"), 1u) << log;
  // A new burst is logged anew.
  EXPECT_EQ(queue.RefusedInBurst(), 0u);
  whilePrinting = [&](const ReceiptRequest& r) {
    if (r.request == "again")
      for (const char* name : {"x", "y", "z"}) queue.Add({name, ReceiptKind::Sales, ""});
  };
  queue.Add({"again", ReceiptKind::Sales, ""});
  RunPending();
  EXPECT_EQ(Count(ErrorLog(), "新的小票不打印"), 2u);
}

TEST_F(ReceiptQueueTest, DrainPrintsWhatWaitsNowAndAQueueGoneLeavesNothingBehind) {
  {
    ReceiptQueue queue(Printer());
    queue.Add({"a", ReceiptKind::Sales, ""});
    queue.Add({"b", ReceiptKind::Sales, ""});
    queue.Drain();
    EXPECT_EQ(printed, (std::vector<std::string>{"a", "b"}));
    queue.Add({"c", ReceiptKind::Sales, ""});
  }
  RunPending();  // the gone queue's wake-up is gone with it
  EXPECT_EQ(printed.size(), 2u);
}

TEST_F(ReceiptQueueTest, AGateHoldsReceiptsBackAndTheLastDrainIsBoundedAndFinal) {
  bool open = false;
  ReceiptQueue queue(Printer(), kMaxWaitingReceipts, [&] { return open; });
  queue.Add({"a", ReceiptKind::Sales, ""});
  for (int i = 0; i < 40; ++i, g_usleep(5000)) RunPending();
  EXPECT_TRUE(printed.empty());  // another print under way
  open = true;
  for (int i = 0; i < 400 && printed.empty(); ++i, g_usleep(5000)) RunPending();
  EXPECT_EQ(printed, std::vector<std::string>{"a"});

  // Ending: at most the budget's worth is printed, the rest logged, and nothing taken after.
  whilePrinting = [](const ReceiptRequest&) { g_usleep(60000); };
  for (const char* name : {"b", "c", "d", "e", "f"}) queue.Add({name, ReceiptKind::Sales, ""});
  queue.Drain(std::chrono::milliseconds(100));
  EXPECT_GE(printed.size(), 2u);
  EXPECT_LE(printed.size(), 3u);
  EXPECT_EQ(queue.Waiting(), 0u);
  EXPECT_NE(ErrorLog().find("张小票在退出前未能打印"), std::string::npos) << ErrorLog();
  EXPECT_FALSE(queue.Add({"late", ReceiptKind::Sales, ""}));
  EXPECT_FALSE(queue.Add({"later", ReceiptKind::Sales, ""}));
  EXPECT_EQ(Count(ErrorLog(), "站点正在退出"), 1u);
}

}  // namespace
}  // namespace tavro
