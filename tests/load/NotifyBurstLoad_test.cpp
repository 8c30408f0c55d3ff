// A burst of payments from the billing server, all in one segment, through the station's own
// connection thread, message-id store (Buff.dat), notification handling, sound queue and ALSA
// playback (captured by a file device): every payment is acknowledged within the burst, and the
// alert that stands for them lists only the latest. Only the window is a recorder, keeping the
// merged alert's list as the alert window does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "SimProcess.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "base/Logger.h"
#include "base/StationSettings.h"
#include "link/BillingLink.h"
#include "link/MessageIdStore.h"
#include "station/MergedAlert.h"
#include "station/NotificationHandler.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using test::IsFrame;
using test::PrivateAlsa;
using test::SimProcess;
using test::VoicePackDir;

constexpr int kBurst = 1500;

// Every alert merged into one, as the alert window does once the screen holds no more.
class MergingView : public NotificationView {
 public:
  void ShowAlert(const std::string&, const std::string& text, int) override {
    merged.Add(SummarizeAlert(text));
  }
  void SetStatus(StationStatus) override {}
  void RunScript(const std::string& script) override { scripts.push_back(script); }
  MergedAlert merged;
  std::vector<std::string> scripts;
};

class LinkAck : public MsgIdSender {
 public:
  explicit LinkAck(BillingLink& link) : link_(link) {}
  void SendMsgId(const std::string& msgId) override { link_.SendMsgId(msgId); }

 private:
  BillingLink& link_;
};

TEST(NotifyBurstLoad, AllPaymentsOfABurstInOneSegmentAreAcknowledged) {
  test::TempDir dir;
  test::ScopedLogFolder log(dir / "tavro.Log/");
  PrivateAlsa::Get().TakeCapture();
  {
    SimProcess sim;
    MainThreadQueue mainThread;
    MergingView view;
    auto handler = std::make_unique<NotificationHandler>(
        view, mainThread,
        std::make_unique<SoundQueue>(VoicePackDir(), std::make_shared<AlsaOutput>()));
    const StationSettings settings = LoadStationSettings(dir.Path());
    MessageIdStore store(settings.storePath, settings.storePassword);
    StoreMsgIdChecker checker(store);
    handler->SetMsgIdChecker(&checker);
    auto link = std::make_unique<BillingLink>(
        handler.get(), [&](MemoryStream& s, const FrameHeader& h) { handler->HandleMessage(s, h); },
        "127.0.0.1", sim.Port(), LinkTimings{}, settings.frameKey);
    LinkAck ack(*link);
    handler->SetMsgIdSender(&ack);
    link->Start();

    auto pump = [&](auto done, std::chrono::seconds limit) {
      const auto until = Steady::now() + limit;
      while (!done() && Steady::now() < until) mainThread.WaitAndDispatch(5ms);
      return done();
    };
    ASSERT_TRUE(pump([&] { return handler->ConState() == ConnectionState::Connected; }, 20s));

    sim.Send("!merge " + std::to_string(kBurst));
    for (int i = 1; i <= kBurst; ++i) {
      sim.Send(R"({"Cmd":1,"MessageId":"burst-)" + std::to_string(i) +
               R"(","cTime":"2024-05-01 09:05:03","Msg":{"paytype":)" + std::to_string(1 + i % 2) +
               R"(,"je":")" + std::to_string(i % 97) + R"(.50","post_order_no":"WX)" +
               std::to_string(i) + R"("}})");
    }
    const auto start = Steady::now();
    std::set<std::string> acked;
    size_t seen = 0;
    auto allAcked = [&] {
      const size_t count = sim.LineCount();
      if (count == seen) return acked.size() >= static_cast<size_t>(kBurst);
      const std::vector<Json> lines = sim.Lines();
      for (; seen < lines.size(); ++seen) {
        if (IsFrame(MsgNotify)(lines[seen]))
          acked.insert(JsonText(lines[seen]["fields"], "MessageId"));
      }
      return acked.size() >= static_cast<size_t>(kBurst);
    };
    // Bounded well under the suite's two minutes; the figure printed is what counts.
    const bool all = pump(allAcked, 100s);
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::printf("%zu of %d payments acknowledged in %.1f s (%.0f a second)\n", acked.size(), kBurst,
                seconds, static_cast<double>(acked.size()) / seconds);
    EXPECT_TRUE(all) << acked.size() << " acknowledged";

    EXPECT_EQ(view.merged.Total(), static_cast<size_t>(kBurst));
    EXPECT_EQ(view.merged.Caption(), std::to_string(kBurst) + " 笔新收款");
    ASSERT_EQ(view.merged.Lines().size(), kMergedAlertLines);
    EXPECT_EQ(view.merged.Lines().back(), std::string(kBurst % 2 == 0 ? "微信 " : "支付宝 ") +
                                              std::to_string(kBurst % 97) + ".50元  订单号:WX" +
                                              std::to_string(kBurst));
    int64_t cents = 0;
    for (int i = 1; i <= kBurst; ++i) cents += (i % 97) * 100 + 50;
    EXPECT_EQ(view.merged.PaidCents(), cents) << "the total of the whole burst";
    std::printf("voice: %zu payment and %zu other announcements dropped for want of room\n",
                handler->PlaySound().Dropped(SoundQueue::Kind::Payment),
                handler->PlaySound().Dropped(SoundQueue::Kind::Other));

    handler->BeginDestroy();
    link->Stop();
    link.reset();
    handler.reset();
  }
}

}  // namespace
}  // namespace tavro
