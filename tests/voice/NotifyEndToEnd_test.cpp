// From the billing server to the cashier's ear: the simulator pushes notifications over loopback to
// the station's own connection thread, message-id store, notification handling, sound queue and
// ALSA playback (captured by a file device). Only the window is a recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "base/Logger.h"
#include "base/StationSettings.h"
#include "link/BillingLink.h"
#include "link/MessageIdStore.h"
#include "station/NotificationHandler.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::IsFrame;
using test::PrivateAlsa;
using test::SimProcess;
using test::VoicePackDir;

class RecordingView : public NotificationView {
 public:
  void ShowAlert(const std::string& caption, const std::string& text, int image) override {
    alerts.push_back(caption + "|" + text + "|" + std::to_string(image));
  }
  void SetStatus(StationStatus status) override { labels.push_back(StatusLabel(status)); }
  void RunScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> alerts, labels, scripts;
};

// The station's link and store behind the notification handling's two interfaces.
class LinkAck : public MsgIdSender {
 public:
  explicit LinkAck(BillingLink& link) : link_(link) {}
  void SendMsgId(const std::string& msgId) override { link_.SendMsgId(msgId); }

 private:
  BillingLink& link_;
};

// The station's parts around one main thread (this test's thread).
class Station {
 public:
  Station(int port, const std::string& folder) {
    handler_ = std::make_unique<NotificationHandler>(
        view, mainThread,
        std::make_unique<SoundQueue>(VoicePackDir(), std::make_shared<AlsaOutput>()));
    // Buff.dat in the station's folder, as its settings name it.
    const StationSettings settings = LoadStationSettings(folder);
    store_ = std::make_unique<MessageIdStore>(settings.storePath, settings.storePassword);
    checker_ = std::make_unique<StoreMsgIdChecker>(*store_);
    handler_->SetMsgIdChecker(checker_.get());
    link_ = std::make_unique<BillingLink>(
        handler_.get(),
        [this](MemoryStream& s, const FrameHeader& h) { handler_->HandleMessage(s, h); },
        "127.0.0.1", port, LinkTimings{}, settings.frameKey);
    sender_ = std::make_unique<LinkAck>(*link_);
    handler_->SetMsgIdSender(sender_.get());
    link_->Start();
  }
  // The station's shutdown order: release a waiting alert, stop the link, then the rest.
  ~Station() {
    handler_->BeginDestroy();
    link_->Stop();
    link_.reset();
    handler_.reset();  // the sound queue marks heard payments in the store: it goes first
    store_.reset();
  }

  // Dispatches window messages until `done` holds (at most 20 s).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      mainThread.WaitAndDispatch(5ms);
    }
    return true;
  }
  bool WaitIdle() {
    return PumpUntil([&] { return handler_->PlaySound().WaitIdle(0ms); });
  }
  NotificationHandler& Handler() { return *handler_; }

  MainThreadQueue mainThread;
  RecordingView view;

 private:
  std::unique_ptr<NotificationHandler> handler_;
  std::unique_ptr<MessageIdStore> store_;
  std::unique_ptr<StoreMsgIdChecker> checker_;
  std::unique_ptr<BillingLink> link_;
  std::unique_ptr<LinkAck> sender_;
};

std::string Concat(std::initializer_list<const char*> names) {
  std::string all;
  for (const char* n : names) all += test::Samples(VoicePackDir() + n);
  return all;
}

class NotifyEndToEnd : public ::testing::Test {
 protected:
  NotifyEndToEnd() { PrivateAlsa::Get().TakeCapture(); }
  std::string Log() { return test::TodaysLog(LogType::Normal); }
  // Waits, dispatching, until the simulator has printed the n-th acknowledgement of `id`.
  bool WaitAcks(Station& st, SimProcess& sim, const std::string& id, size_t n) {
    return st.PumpUntil([&] {
      size_t count = 0;
      for (const Json& line : sim.Lines())
        if (IsFrame(MsgNotify)(line) && JsonText(line["fields"], "MessageId") == id) ++count;
      return count >= n;
    });
  }

  test::TempDir dir_;
  test::ScopedLogFolder logFolder_{dir_ / "tavro.Log/"};
};

const std::string kPay = R"({"Cmd":1,"MessageId":"e2e-0001","cTime":"2024-05-01 09:05:03",)"
                         R"("Msg":{"paytype":1,"je":"12.50","post_order_no":"WX0001"}})";

TEST_F(NotifyEndToEnd, APaymentIsAnnouncedOnceAcrossDeliveriesAndRestarts) {
  SimProcess sim;
  {
    Station st(sim.Port(), dir_.Path());
    ASSERT_TRUE(
        st.PumpUntil([&] { return st.Handler().ConState() == ConnectionState::Connected; }));
    EXPECT_EQ(st.view.labels.back(), "以连接");
    EXPECT_EQ(st.view.scripts.back(), "constate(1)");

    sim.Send(kPay);
    ASSERT_TRUE(WaitAcks(st, sim, "e2e-0001", 1));
    ASSERT_TRUE(st.WaitIdle());
    ASSERT_EQ(st.view.alerts.size(), 1u);
    EXPECT_EQ(st.view.alerts[0],
              "Orvane提示|微信收款:12.50元\r\n订单号:WX0001\r\n支付时间:2024-05-01 09:05:03|8");
    std::string audio = PrivateAlsa::Get().TakeCapture();
    EXPECT_TRUE(audio == Concat({"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                                 "55.wav", "00.wav", "元.wav"}))
        << "captured " << audio.size() << " bytes";

    sim.Send(kPay);
    ASSERT_TRUE(WaitAcks(st, sim, "e2e-0001", 2));
    ASSERT_TRUE(st.WaitIdle());
    EXPECT_EQ(st.view.alerts.size(), 1u);
    EXPECT_TRUE(PrivateAlsa::Get().TakeCapture() == Concat({"叮咚.wav"}));
  }
  // The station restarts: the store is opened again from Buff.dat.
  {
    Station st(sim.Port(), dir_.Path());
    ASSERT_TRUE(
        st.PumpUntil([&] { return st.Handler().ConState() == ConnectionState::Connected; }));
    sim.Send(kPay);
    ASSERT_TRUE(WaitAcks(st, sim, "e2e-0001", 3));
    ASSERT_TRUE(st.WaitIdle());
    EXPECT_TRUE(st.view.alerts.empty());
    EXPECT_TRUE(PrivateAlsa::Get().TakeCapture() == Concat({"叮咚.wav"}));
  }
  std::string log = Log();
  EXPECT_NE(log.find("b- " + kPay), std::string::npos);
  EXPECT_NE(log.find("tanchu-" + kPay), std::string::npos);
  size_t repeats = 0;
  for (size_t at = log.find("重复：" + kPay); at != std::string::npos;
       at = log.find("重复：" + kPay, at + 1))
    ++repeats;
  EXPECT_EQ(repeats, 2u);
}

// A payment without "Msg" can never be announced: the first delivery is not acknowledged, it stays
// in Buff.dat, and the next delivery is acknowledged as a repeat instead of coming back for ever.
TEST_F(NotifyEndToEnd, APaymentThatCanNeverBeAnnouncedIsAcknowledgedAtItsNextDelivery) {
  SimProcess sim;
  Station st(sim.Port(), dir_.Path());
  ASSERT_TRUE(st.PumpUntil([&] { return st.Handler().ConState() == ConnectionState::Connected; }));
  sim.Send(R"({"Cmd":1,"MessageId":"e2e-0002","cTime":"t"})");  // no "Msg"
  ASSERT_TRUE(st.PumpUntil([&] {
    return test::TodaysLog(LogType::Error).find("=GetTopAddMoneyMessage=") != std::string::npos;
  }));
  sim.Send(R"({"Cmd":1,"MessageId":"e2e-0002","cTime":"t"})");
  ASSERT_TRUE(WaitAcks(st, sim, "e2e-0002", 1));
  ASSERT_TRUE(st.WaitIdle());
  EXPECT_TRUE(st.view.alerts.empty());
  EXPECT_TRUE(PrivateAlsa::Get().TakeCapture() == Concat({"叮咚.wav", "叮咚.wav"}));
  size_t acks = 0;
  for (const Json& line : sim.Lines())
    if (IsFrame(MsgNotify)(line)) ++acks;
  EXPECT_EQ(acks, 1u);
}

TEST_F(NotifyEndToEnd, AGoodsOrderReadsTheMachineNameAndRefreshesTheSalesList) {
  SimProcess sim;
  Station st(sim.Port(), dir_.Path());
  ASSERT_TRUE(st.PumpUntil([&] { return st.Handler().ConState() == ConnectionState::Connected; }));
  sim.Send(R"({"Cmd":2,"Msg":{"CpName":"A12","paytype":3,"je":"8.00"}})");
  ASSERT_TRUE(st.PumpUntil([&] { return !st.view.alerts.empty(); }));
  ASSERT_TRUE(st.WaitIdle());
  EXPECT_EQ(st.view.alerts[0], "Orvane提示|A12 点购商品\r\n支付类型:现金\r\n金额:8.00元|8");
  EXPECT_EQ(st.view.scripts.back(), "TopAskUpdateXiaoShouList()");
  EXPECT_TRUE(PrivateAlsa::Get().TakeCapture() ==
              Concat({"叮咚.wav", "a.wav", "11.wav", "22.wav", "号机点购商品.wav"}));
  // Goods orders are not acknowledged.
  for (const Json& line : sim.Lines()) EXPECT_FALSE(IsFrame(MsgNotify)(line));
}

}  // namespace
}  // namespace tavro
