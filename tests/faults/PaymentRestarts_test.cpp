// Payments across 50 restarts of the station's core (every third ended by SIGKILL) while the
// billing server re-delivers the same payments at each connection: every payment is announced
// exactly once over all the runs, and acknowledged at every delivery.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "link/BillingLink.h"
#include "link/Frame.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

std::string Payment(int n) {
  std::string id = "pay-" + std::to_string(n);
  return R"({"Cmd":1,"MessageId":")" + id +
         R"(","cTime":"2026-12-13 09:00:00",)"
         R"("Msg":{"paytype":)" +
         std::to_string(n % 2 + 1) + R"(,"je":")" + std::to_string(n) +
         R"(.50","post_order_no":")" + id + R"("}})";
}

TEST(PaymentRestarts, EachPaymentAnnouncedOnceAndAcknowledgedAtEveryDelivery) {
  constexpr int kRuns = 50;
  TempDir folder;
  SimProcess sim;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::map<std::string, int> announced;  // order number → alerts over every run
  int delivered = 0, acknowledged = 0, killed = 0;
  std::set<int> paymentsSent;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    size_t mark = sim.LineCount();
    LineProcess core({self, "--station-core", std::to_string(sim.Port()), folder.Path()});
    auto connected = sim.WaitFor(IsEvent("connect"), mark, 20s);
    ASSERT_TRUE(connected) << "the core did not connect";
    int station = static_cast<int>(JsonInt(*connected, "station"));
    ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, station), mark, 20s));
    // Every payment so far again, and a new one: the server delivers until acknowledged.
    std::vector<int> batch(paymentsSent.begin(), paymentsSent.end());
    batch.push_back(run);
    paymentsSent.insert(run);
    if (batch.size() > 6) batch.erase(batch.begin(), batch.end() - 6);  // the newest six
    size_t before = sim.LineCount();
    for (int n : batch) sim.Send("@" + std::to_string(station) + " " + Payment(n));
    delivered += static_cast<int>(batch.size());
    for (int n : batch) {
      std::string id = "pay-" + std::to_string(n);
      auto ack = sim.WaitFor(
          [&](const Json& j) {
            return IsFrame(MsgNotify, station)(j) && j.contains("fields") &&
                   JsonText(j["fields"], "MessageId") == id;
          },
          before, 20s);
      EXPECT_TRUE(ack) << id << " not acknowledged";
      acknowledged += ack.has_value();
    }
    // The alert of the new payment is shown before its acknowledgement is queued; the kill comes
    // once it has been heard (a kill during its own announcement announces it again at the next
    // start, by design: see the PaymentsNeverLost suite).
    EXPECT_TRUE(core.WaitFor(
        [&](const Json& j) { return JsonText(j, "heard") == "pay-" + std::to_string(run); }, 0,
        20s));
    if (run % 3 == 0) {
      EXPECT_EQ(core.Stop(SIGKILL), 128 + SIGKILL);
      ++killed;
    } else {
      EXPECT_EQ(core.Stop(SIGTERM), 0);
    }
    for (const Json& line : core.Lines()) {
      std::string alert = JsonText(line, "alert");
      size_t at = alert.find("订单号:");
      if (at == std::string::npos) continue;
      size_t end = alert.find("\r\n", at);
      ++announced[alert.substr(at + 10, end - at - 10)];
    }
  }
  EXPECT_EQ(killed, kRuns / 3);
  EXPECT_EQ(acknowledged, delivered);
  ASSERT_EQ(announced.size(), static_cast<size_t>(kRuns));
  for (const auto& [id, count] : announced) EXPECT_EQ(count, 1) << id;
  std::printf("%d runs (%d killed), %d deliveries, %d acknowledged, %zu payments announced\n",
              kRuns, killed, delivered, acknowledged, announced.size());
}

}  // namespace
}  // namespace tavro::test
