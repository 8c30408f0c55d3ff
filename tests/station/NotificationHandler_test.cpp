// Notification handling of the main window's logic, with a real sound queue (its device records the
// files), a real log, a real main-thread queue and a link thread of its own; the window, the
// message-id store and the acknowledgement path are recorders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "station/NotificationFields.h"
#include "station/NotificationHandler.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using test::Eventually;

class RecordingOutput : public SoundOutput {
 public:
  PlayResult PlayFile(const std::string& path) override {
    {
      std::unique_lock lock(m_);
      released_.wait(lock, [this] { return !held_; });
    }
    if (failing) {
      NoteSoundFailure("cannot open sound device default: No such file or directory");
      return PlayResult::Failed;
    }
    std::lock_guard lock(m_);
    played_.push_back(path.substr(path.rfind('/') + 1));
    return PlayResult::Played;
  }
  std::atomic<bool> failing{false};  // as without a sound device
  // A device busy with a long sound: nothing more is played until it is released.
  void Hold(bool held) {
    std::lock_guard lock(m_);
    held_ = held;
    released_.notify_all();
  }
  Strings Take() {
    std::lock_guard lock(m_);
    return std::exchange(played_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable released_;
  bool held_ = false;
  Strings played_;
};

struct Alert {
  std::string caption, text;
  int image;
  bool operator==(const Alert&) const = default;
};

class RecordingView : public NotificationView {
 public:
  explicit RecordingView(std::thread::id main) : main_(main) {}
  void ShowAlert(const std::string& caption, const std::string& text, int image) override {
    OnMain();
    if (failAlerts) throw std::runtime_error("no screen to show it on");
    alerts.push_back({caption, text, image});
  }
  void SetStatus(StationStatus status) override {
    OnMain();
    labels.push_back(StatusLabel(status));
  }
  void RunScript(const std::string& script) override {
    OnMain();
    scripts.push_back(script);
  }
  void ShowAlertApart(const std::string& caption, const std::string& text) override {
    OnMain();
    apart.push_back({caption, text, 0});
  }
  void PaymentVoicesEnded() override {
    OnMain();
    ++voicesEnded;
  }
  void SetProblemNote(const std::string& note) override {
    OnMain();
    notes.push_back(note);
  }
  void SetLinkFailure(const std::string& text) override {
    OnMain();
    linkFailures.push_back(text);
  }
  std::vector<Alert> alerts, apart;
  Strings labels, scripts, notes, linkFailures;
  bool offMainThread = false;
  bool failAlerts = false;
  int voicesEnded = 0;

 private:
  void OnMain() { offMainThread |= std::this_thread::get_id() != main_; }
  std::thread::id main_;
};

// The message-id store: records ids; can be told to fail like a database that cannot answer.
class MemoryStore : public MemoryMsgIdChecker {
 public:
  MsgIdState CheckMsgId(const std::string& id, const std::string& msg) override {
    if (failing) throw std::runtime_error("database is locked");
    if (full) throw StoreError("database or disk is full", true);
    return MemoryMsgIdChecker::CheckMsgId(id, msg);
  }
  std::atomic<bool> failing{false};
  std::atomic<bool> full{false};
};

class RecordingSender : public MsgIdSender {
 public:
  void SendMsgId(const std::string& id) override {
    std::lock_guard lock(m);
    acks.push_back(id);
  }
  Strings Acks() {
    std::lock_guard lock(m);
    return acks;
  }
  std::mutex m;
  Strings acks;
};

// A MsgNotify payload: the notification text in the code page, length-prefixed.
std::string Payload(const std::string& utf8) {
  std::string narrow = Utf8ToNarrow(utf8);
  auto n = static_cast<uint32_t>(narrow.size());
  std::string p = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 24)};
  return p + narrow;
}

const std::string kWeChat = R"({"Cmd":1,"MessageId":"m-001","cTime":"2024-05-01 09:05:03",)"
                            R"("Msg":{"paytype":1,"je":"12.50","post_order_no":"WX20240501001"}})";

class NotificationHandling : public ::testing::Test {
 protected:
  NotificationHandling() {
    for (const char* f :
         {"叮咚.wav", "微信支付.wav", "支付宝支付.wav", "元.wav", "十.wav", "百.wav", "千.wav",
          "点.wav", "jd.wav", "有客户端购买商品.wav", "号机点购商品.wav"})
      test::WriteFile(sounds_ / f, "");
    for (char c = '0'; c <= '9'; ++c) test::WriteFile(sounds_ / (std::string(2, c) + ".wav"), "");
    for (char c = 'a'; c <= 'z'; ++c) test::WriteFile(sounds_ / (std::string(1, c) + ".wav"), "");
    handler_ = std::make_unique<NotificationHandler>(
        view_, mainThread_, std::make_unique<SoundQueue>(sounds_.Path(), output_));
    handler_->SetMsgIdChecker(&store_);
    handler_->SetMsgIdSender(&sender_);
  }
  ~NotificationHandling() override { handler_.reset(); }

  // Runs `fn` on a link thread of its own while this (main) thread dispatches window messages.
  void OnLink(std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    auto until = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0ms) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "link thread does not return";
      mainThread_.WaitAndDispatch(5ms);
    }
    mainThread_.Dispatch();
    done.get();
  }
  void Deliver(const std::string& json) {
    OnLink([&] { handler_->HandleMessage(6031, Payload(json)); });
  }
  // The files played since the last call, once the player is idle.
  Strings Played() {
    EXPECT_TRUE(handler_->PlaySound().WaitIdle(10s));
    return output_->Take();
  }
  std::string Log(LogType type) { return log_.Text(type); }

  test::ScopedLogFolder log_;
  test::TempDir sounds_;
  MainThreadQueue mainThread_;
  RecordingView view_{std::this_thread::get_id()};
  std::shared_ptr<RecordingOutput> output_ = std::make_shared<RecordingOutput>();
  MemoryStore store_;
  RecordingSender sender_;
  std::unique_ptr<NotificationHandler> handler_;
};

TEST_F(NotificationHandling, APaymentIsAnnouncedOnceAndAcknowledgedAtEveryDelivery) {
  Deliver(kWeChat);
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                               "55.wav", "00.wav", "元.wav"}));
  ASSERT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(view_.alerts[0], (Alert{"Orvane提示",
                                    "微信收款:12.50元\r\n订单号:WX20240501001\r\n"
                                    "支付时间:2024-05-01 09:05:03",
                                    8}));
  EXPECT_EQ(sender_.Acks(), Strings{"m-001"});
  EXPECT_EQ(store_.Size(), 1u);
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced) << "marked once heard to its end";
  mainThread_.Dispatch();
  EXPECT_EQ(view_.voicesEnded, 1) << "the window is told once its voice has ended";

  Deliver(kWeChat);
  EXPECT_EQ(Played(), Strings{"叮咚.wav"});
  mainThread_.Dispatch();
  EXPECT_EQ(view_.voicesEnded, 2) << "a repeat's chime is a payment's sound too";
  EXPECT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(sender_.Acks(), (Strings{"m-001", "m-001"}));

  std::string log = Log(LogType::Normal);
  EXPECT_NE(log.find("b- " + kWeChat + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("tanchu-" + kWeChat + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("重复：" + kWeChat + "\r\n"), std::string::npos);
  EXPECT_LT(log.find("tanchu-"), log.find("重复："));
  EXPECT_EQ(Log(LogType::Error), "");
  EXPECT_FALSE(view_.offMainThread);
}

TEST_F(NotificationHandling, PayTypesAmountsAndAlertTexts) {
  struct Case {
    std::string msg;
    Strings sounds;
    std::string alert;
  };
  const Case cases[] = {
      {R"({"paytype":2,"je":"105","post_order_no":"ZFB1"})",
       {"叮咚.wav", "支付宝支付.wav", "11.wav", "百.wav", "00.wav", "55.wav", "元.wav"},
       "支付宝收款:105元\r\n订单号:ZFB1\r\n支付时间:09:00"},
      // Another pay type: the amount is still spoken, the alert has an empty text.
      {R"({"paytype":5,"je":"7","post_order_no":"X"})", {"叮咚.wav", "77.wav", "元.wav"}, ""},
      // No amount: the empty amount entry is dropped, the currency word still follows; the
      // alert shows no amount (nor its unit).
      {R"({"paytype":1,"post_order_no":"W2"})",
       {"叮咚.wav", "微信支付.wav", "元.wav"},
       "微信收款:\r\n订单号:W2\r\n支付时间:09:00"},
      // An amount sent as a number is read and shown in its JSON form.
      {R"({"paytype":"1","je":12.5,"post_order_no":7})",
       {"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "元.wav"},
       "微信收款:12.5元\r\n订单号:7\r\n支付时间:09:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    std::string id = "id-" + std::to_string(++n);
    Deliver(R"({"Cmd":1,"MessageId":")" + id + R"(","cTime":"09:00","Msg":)" + c.msg + "}");
    EXPECT_EQ(Played(), c.sounds);
    ASSERT_EQ(view_.alerts.size(), static_cast<size_t>(n));
    EXPECT_EQ(view_.alerts.back().text, c.alert);
    EXPECT_EQ(sender_.Acks().back(), id);
  }
}

TEST_F(NotificationHandling, PaymentsWithoutAnIdShareTheEmptyId) {
  const std::string pay = R"({"Cmd":1,"Msg":{"paytype":1,"je":"3"}})";
  Deliver(pay);
  Deliver(pay);
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "微信支付.wav", "33.wav", "元.wav", "叮咚.wav"}));
  EXPECT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(sender_.Acks(), (Strings{"", ""}));
}

// A payment that can never be announced stays recorded: it is acknowledged at its next delivery
// instead of coming back for ever. One whose handling failed for a passing reason is forgotten, so
// that its next delivery announces it.
TEST_F(NotificationHandling, PermanentAndPassingFailuresOfAPayment) {
  const std::string noDetails = R"({"Cmd":1,"MessageId":"m-9","cTime":"t"})";
  for (int delivery = 1; delivery <= 3; ++delivery) Deliver(noDetails);
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "叮咚.wav", "叮咚.wav"}));
  EXPECT_TRUE(view_.alerts.empty());
  EXPECT_EQ(sender_.Acks(), (Strings{"m-9", "m-9"})) << "acknowledged from its second delivery on";
  EXPECT_EQ(store_.StateOf("m-9"), MsgIdState::Unannounceable);
  EXPECT_NE(
      Log(LogType::Error).find("payment notification without \"Msg\"=GetTopAddMoneyMessage=\r\n"),
      std::string::npos);

  store_.failing = true;  // the store cannot answer at the next delivery
  Deliver(kWeChat);
  EXPECT_EQ(Played(), Strings{"叮咚.wav"});
  EXPECT_EQ(sender_.Acks().size(), 2u);
  EXPECT_NE(Log(LogType::Error).find("database is locked=GetTopAddMoneyMessage=\r\n"),
            std::string::npos);

  store_.failing = false;
  Deliver(kWeChat);
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                               "55.wav", "00.wav", "元.wav"}));
  EXPECT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(sender_.Acks().back(), "m-001");
}

// Payments recorded but not heard when the station stopped: announced at the next start, oldest
// first, and a later delivery of one of them is only acknowledged.
TEST_F(NotificationHandling, WaitingPaymentsAreAnnouncedAtStartAndNotTwice) {
  const std::string second = R"({"Cmd":1,"MessageId":"m-2","cTime":"t",)"
                             R"("Msg":{"paytype":2,"je":"3","post_order_no":"Z2"}})";
  ASSERT_EQ(store_.CheckMsgId("m-001", kWeChat), MsgIdState::New);
  ASSERT_EQ(store_.CheckMsgId("m-2", second), MsgIdState::New);
  ASSERT_EQ(store_.CheckMsgId("m-bad", "{not json"), MsgIdState::New);
  ASSERT_EQ(store_.CheckMsgId("m-old", kWeChat), MsgIdState::New);
  store_.MarkAnnounced("m-old");

  handler_->AnnounceWaitingPayments();  // on the main thread, before the link starts
  EXPECT_EQ(Played(),
            (Strings{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav", "55.wav",
                     "00.wav", "元.wav", "叮咚.wav", "支付宝支付.wav", "33.wav", "元.wav"}));
  // One alert of their own, each with its time and amount; never read as new money.
  EXPECT_TRUE(view_.alerts.empty());
  ASSERT_EQ(view_.apart.size(), 1u);
  EXPECT_EQ(view_.apart[0].caption, "补报 2 笔未播报的收款");
  EXPECT_EQ(view_.apart[0].text, "2024-05-01 09:05:03 微信 12.50元\nt 支付宝 3元");
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced);
  EXPECT_EQ(store_.StateOf("m-2"), MsgIdState::Announced);
  EXPECT_EQ(store_.StateOf("m-bad"), MsgIdState::Unannounceable);
  EXPECT_TRUE(sender_.Acks().empty()) << "acknowledged when the server delivers it again";

  Deliver(second);
  EXPECT_EQ(Played(), Strings{"叮咚.wav"});
  EXPECT_TRUE(view_.alerts.empty());
  EXPECT_EQ(sender_.Acks(), Strings{"m-2"});
}

// A payment whose voice keeps failing is tried at the next starts and given up at the third, or a
// day after it arrived, with an entry that names it; never announced for ever.
TEST_F(NotificationHandling, AVoiceThatKeepsFailingIsGivenUpAfterThreeStartsOrADay) {
  const std::string old = R"({"Cmd":1,"MessageId":"m-old","cTime":"yesterday",)"
                          R"("Msg":{"paytype":2,"je":"7","post_order_no":"Z7"}})";
  ASSERT_EQ(store_.CheckMsgId("m-001", kWeChat), MsgIdState::New);  // the run it came in
  ASSERT_EQ(store_.CheckMsgId("m-old", old), MsgIdState::New);
  store_.SetArrived("m-old", std::time(nullptr) - 25 * 3600);
  output_->failing = true;
  for (int start = 2; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    view_.apart.clear();
    handler_->AnnounceWaitingPayments();
    if (start < 4) {
      ASSERT_EQ(view_.apart.size(), 1u);
      EXPECT_EQ(view_.apart[0].caption, "补报 1 笔未播报的收款");
      EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Waiting);
    } else {
      EXPECT_TRUE(view_.apart.empty());
      EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Unannounceable);
    }
    EXPECT_EQ(store_.StateOf("m-old"), MsgIdState::Unannounceable) << "a day old: given up";
    // A new run of the handler: what this one held aside goes with it.
    handler_ = std::make_unique<NotificationHandler>(
        view_, mainThread_, std::make_unique<SoundQueue>(sounds_.Path(), output_));
    handler_->SetMsgIdChecker(&store_);
    handler_->SetMsgIdSender(&sender_);
  }
  const std::string errors = Log(LogType::Error);
  EXPECT_NE(errors.find("收款语音播报已放弃（到账超过 24 小时仍未能播出）：m-old"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("收款语音播报已放弃（3 次启动均未能播出）：m-001"), std::string::npos)
      << errors;
}

// No sound device: the cashier is told once (alert and tray), the payments wait, and once the
// device works they are heard in order, marked announced, and the note goes.
TEST_F(NotificationHandling, PaymentsWaitForTheVoiceAndAreHeardWhenItWorks) {
  output_->failing = true;
  Deliver(kWeChat);
  const std::string second = R"({"Cmd":1,"MessageId":"m-2","cTime":"t",)"
                             R"("Msg":{"paytype":2,"je":"3","post_order_no":"Z2"}})";
  Deliver(second);
  EXPECT_EQ(sender_.Acks(), (Strings{"m-001", "m-2"})) << "recorded, so acknowledged";
  ASSERT_TRUE(Eventually([&] {
    mainThread_.Dispatch();
    return !view_.notes.empty();
  }));
  const std::string told =
      "语音播报失败：cannot open sound device default: No such file or directory";
  std::vector<Alert> voiceAlerts;
  for (const Alert& a : view_.alerts)
    if (a.text.rfind("语音播报失败", 0) == 0) voiceAlerts.push_back(a);
  ASSERT_EQ(voiceAlerts.size(), 1u) << "one per outage, not one per payment";
  EXPECT_EQ(voiceAlerts[0].text, told);
  EXPECT_EQ(view_.notes, Strings{told});
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Waiting);
  output_->Take();

  output_->failing = false;  // the desktop's sound service is up
  ASSERT_TRUE(Eventually([&] { return store_.StateOf("m-2") == MsgIdState::Announced; }, 15s))
      << "tried again on the back-off schedule";
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced);
  // The second payment's chime is not kept for later: whether it was tried before the voice was
  // found down or is heard now depends on the player's timing.
  Strings played = Played();
  if (!played.empty() && played.front() == "叮咚.wav") played.erase(played.begin());
  EXPECT_EQ(played, (Strings{"微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav", "55.wav",
                             "00.wav", "元.wav", "支付宝支付.wav", "33.wav", "元.wav"}))
      << "in the order they came";
  ASSERT_TRUE(Eventually([&] {
    mainThread_.Dispatch();
    return view_.notes.size() == 2;
  }));
  EXPECT_EQ(view_.notes.back(), "");
  EXPECT_NE(Log(LogType::Warning).find("语音播报恢复正常"), std::string::npos);
}

// A full disk: the payment is still heard, once in this run, and not acknowledged until the store
// records it; the cashier sees one alert and the state says payments cannot be recorded.
TEST_F(NotificationHandling, APaymentTheStoreCannotRecordIsHeardOnceAndNotAcknowledged) {
  handler_->ApplyConnectionState(ConnectionState::Connected);
  store_.full = true;
  for (int delivery = 0; delivery < 3; ++delivery) Deliver(kWeChat);
  mainThread_.Dispatch();
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                               "55.wav", "00.wav", "元.wav", "叮咚.wav", "叮咚.wav"}));
  EXPECT_TRUE(sender_.Acks().empty()) << "the server must deliver it again";
  ASSERT_EQ(view_.alerts.size(), 2u) << "the payment's and one that says the disk is full";
  EXPECT_EQ(view_.alerts[0].text, "磁盘已满，付款记录无法保存");
  EXPECT_EQ(view_.labels.back(), "无法记录付款");

  store_.full = false;  // room again
  Deliver(kWeChat);
  mainThread_.Dispatch();
  EXPECT_EQ(Played(), Strings{"叮咚.wav"}) << "heard already in this run";
  EXPECT_EQ(sender_.Acks(), Strings{"m-001"});
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced);
  EXPECT_EQ(view_.labels.back(), "以连接");
  EXPECT_NE(Log(LogType::Warning).find("付款记录恢复正常"), std::string::npos);
}

// The link restarted with new settings: the main thread stops and joins the link thread while that
// thread waits for it to show an alert. The wait ends with the stop; the alert still shows.
TEST_F(NotificationHandling, StoppingTheLinkReleasesItsWaitForTheMainThread) {
  std::stop_source stop;
  auto link = std::async(std::launch::async, [&] {
    handler_->HandleMessage(6031, Payload(kWeChat), stop.get_token());
  });
  EXPECT_EQ(link.wait_for(200ms), std::future_status::timeout) << "the alert is a synchronous send";
  stop.request_stop();  // what BillingLink::Stop does before it joins
  ASSERT_EQ(link.wait_for(10s), std::future_status::ready);
  // The alert, and (once its voice has been heard) word that it has.
  EXPECT_GE(mainThread_.Dispatch(), 1u) << "the alert is still queued";
  ASSERT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(Played().size(), 9u);
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced) << "heard";
}

// A delivery that arrives while the first one's announcement is still playing is a repeat.
TEST_F(NotificationHandling, ADeliveryDuringItsOwnAnnouncementIsAcknowledgedOnly) {
  ASSERT_EQ(store_.CheckMsgId("m-001", kWeChat), MsgIdState::New);  // recorded, not yet heard
  Deliver(kWeChat);
  EXPECT_EQ(Played(), Strings{"叮咚.wav"});
  EXPECT_TRUE(view_.alerts.empty());
  EXPECT_EQ(sender_.Acks(), Strings{"m-001"});
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Waiting);
}

// At shutdown the main thread stops dispatching; a payment alert the link thread is sending must
// not keep it waiting, and the payment is left for its next delivery.
TEST_F(NotificationHandling, ShutdownReleasesALinkThreadWaitingOnAnAlert) {
  auto link =
      std::async(std::launch::async, [&] { handler_->HandleMessage(6031, Payload(kWeChat)); });
  EXPECT_EQ(link.wait_for(200ms), std::future_status::timeout) << "the alert is a synchronous send";
  handler_->BeginDestroy();  // nobody dispatches on this thread any more
  ASSERT_EQ(link.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(mainThread_.Dispatch(), 0u);
  EXPECT_TRUE(view_.alerts.empty());
  EXPECT_TRUE(sender_.Acks().empty());
  EXPECT_EQ(store_.Size(), 0u) << "forgotten: its next delivery announces it";
  EXPECT_NE(Log(LogType::Error).find("=GetTopAddMoneyMessage="), std::string::npos);
  // Later notifications do not wait either.
  auto again =
      std::async(std::launch::async, [&] { handler_->HandleMessage(6031, Payload(kWeChat)); });
  EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}

TEST_F(NotificationHandling, AGoodsOrderReadsTheMachineNameAndRefreshesTheSalesList) {
  struct Case {
    std::string msg;
    Strings sounds;
    std::string alert;  // "" when no alert is shown
  };
  const Case cases[] = {
      {R"("Msg":{"CpName":"12","paytype":1,"je":"8.00"})",
       {"叮咚.wav", "11.wav", "22.wav", "号机点购商品.wav"},
       "12 点购商品\r\n支付类型:微信\r\n金额:8.00元"},
      {R"("Msg":{"CpName":"A区-3.b号","paytype":2,"je":"1"})",
       {"叮咚.wav", "a.wav", "jd.wav", "33.wav", "点.wav", "b.wav", "号机点购商品.wav"},
       "A区-3.b号 点购商品\r\n支付类型:支付宝\r\n金额:1元"},
      {R"("Msg":{"CpName":"V 09","paytype":3,"je":"2"})",
       {"叮咚.wav", "v.wav", "00.wav", "99.wav", "号机点购商品.wav"},
       "V 09 点购商品\r\n支付类型:现金\r\n金额:2元"},
      {R"("Msg":{"CpName":"7","paytype":4,"je":"5"})",
       {"叮咚.wav", "77.wav", "号机点购商品.wav"},
       "7 点购商品\r\n\r\n金额:5元"},
      {R"("NoMsg":1)", {"叮咚.wav"}, ""},
      {R"("Msg":"12")", {"叮咚.wav"}, ""},
  };
  size_t alerts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    Deliver(R"({"Cmd":2,)" + c.msg + "}");
    EXPECT_EQ(Played(), c.sounds);
    if (!c.alert.empty()) {
      ASSERT_EQ(view_.alerts.size(), ++alerts);
      EXPECT_EQ(view_.alerts.back(), (Alert{"Orvane提示", c.alert, 8}));
    }
    EXPECT_EQ(view_.alerts.size(), alerts);
    ASSERT_FALSE(view_.scripts.empty());
    EXPECT_EQ(view_.scripts.back(), "TopAskUpdateXiaoShouList()");
  }
  EXPECT_EQ(view_.scripts.size(), std::size(cases));
  EXPECT_TRUE(sender_.Acks().empty());
  EXPECT_EQ(store_.Size(), 0u);
  EXPECT_FALSE(view_.offMainThread);
}

// Outside text of any length costs what a normal notification costs: the amount's reading, the
// alert and the stored text are cut where the notification is read; normal amounts read as ever.
TEST_F(NotificationHandling, AmountsOfAnyLengthAreReadShortAndShownCut) {
  struct Case {
    std::string what, je;
    Strings amountSounds;
    std::string alertAmount;
    bool cutLogged;
  };
  const Case cases[] = {
      {"normal",
       "12.50",
       {"11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav"},
       "12.50元",
       false},
      {"four decimals",
       "0.1234",
       {"00.wav", "点.wav", "11.wav", "22.wav", "33.wav", "44.wav"},
       "0.1234元",
       false},
      {"3,000 decimals",
       "1.5" + std::string(3000, '7'),
       {"11.wav", "点.wav", "55.wav", "77.wav"},
       "1.57777777777777…元",
       true},
      {"a megabyte",
       "9.9" + std::string(size_t{1} << 20, '1'),
       {"99.wav", "点.wav", "99.wav", "11.wav"},
       "9.91111111111111…元",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "long-" + std::to_string(++n);
    const auto start = std::chrono::steady_clock::now();
    Deliver(R"({"Cmd":1,"MessageId":")" + id + R"(","cTime":"09:00","Msg":{"paytype":1,"je":")" +
            c.je + R"(","post_order_no":"WX1"}})");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("%s: handled in %lld ms\n", c.what.c_str(), static_cast<long long>(ms));
    Strings expected{"叮咚.wav", "微信支付.wav"};
    expected.insert(expected.end(), c.amountSounds.begin(), c.amountSounds.end());
    expected.push_back("元.wav");
    EXPECT_EQ(Played(), expected);
    ASSERT_EQ(view_.alerts.size(), static_cast<size_t>(n));
    EXPECT_EQ(view_.alerts.back().text,
              "微信收款:" + c.alertAmount + "\r\n订单号:WX1\r\n支付时间:09:00");
    EXPECT_EQ(sender_.Acks().back(), id);
    const std::vector<WaitingPayment> none = store_.WaitingPayments();
    EXPECT_TRUE(none.empty()) << "heard, so no longer waiting";
    const bool logged =
        Log(LogType::Error).find("只播报前两位小数：" + id + " ") != std::string::npos;
    EXPECT_EQ(logged, c.cutLogged) << "an error entry names a payment read short";
  }
  // What the store keeps of the megabyte payment is its fields, cut.
  store_.Clear();
  const std::string huge = R"({"Cmd":1,"MessageId":"huge","Msg":{"je":")" +
                           std::string(size_t{2} << 20, '5') + R"("},"pad":")" +
                           std::string(size_t{1} << 20, 'x') + R"("})";
  output_->failing = true;  // stays waiting in the store
  Deliver(huge);
  const std::vector<WaitingPayment> waiting = store_.WaitingPayments();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_LE(waiting[0].text.size(), kNotifyTextBytes);
  EXPECT_EQ(JsonText((*JsonParseObject(waiting[0].text))["Msg"], "je"),
            std::string(kNotifyAmountBytes, '5'));
  output_->failing = false;
}

// A machine name of any length: eight of its characters are read, the alert shows it cut, and the
// order takes one place in the queue.
TEST_F(NotificationHandling, MachineNamesAreReadToEightCharacters) {
  Deliver(R"({"Cmd":2,"Msg":{"CpName":")" + std::string(1200, '1') + R"(","paytype":3,"je":"8"}})");
  Strings expected{"叮咚.wav"};
  expected.insert(expected.end(), kMachineNameSpokenChars, "11.wav");
  expected.push_back("号机点购商品.wav");
  EXPECT_EQ(Played(), expected);
  ASSERT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(view_.alerts[0].text,
            std::string(kAlertFieldBytes, '1') + "… 点购商品\r\n支付类型:现金\r\n金额:8元");
  Deliver(R"({"Cmd":2,"Msg":{"CpName":"三楼包厢-A12","paytype":3,"je":"8"}})");
  EXPECT_EQ(Played(),
            (Strings{"叮咚.wav", "jd.wav", "a.wav", "11.wav", "22.wav", "号机点购商品.wav"}));
}

// Goods orders with long names fill their room in the queue while the device is busy; a payment
// right after them is still queued and heard, after them.
TEST_F(NotificationHandling, APaymentIsHeardWhateverOrdersFillTheQueue) {
  output_->Hold(true);
  const std::string order =
      R"({"Cmd":2,"Msg":{"CpName":")" + std::string(1200, '7') + R"(","paytype":3,"je":"8"}})";
  for (size_t i = 0; i < SoundQueue::kOtherCapacity; ++i) Deliver(order);
  EXPECT_GT(handler_->PlaySound().Dropped(SoundQueue::Kind::Other), 0u)
      << "the orders' room is full";
  Deliver(kWeChat);
  EXPECT_EQ(handler_->PlaySound().Dropped(SoundQueue::Kind::Payment), 0u);
  output_->Hold(false);
  const Strings played = Played();
  const Strings payment{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav",
                        "点.wav",   "55.wav",       "00.wav", "元.wav"};
  ASSERT_GE(played.size(), payment.size());
  EXPECT_EQ(Strings(played.end() - static_cast<std::ptrdiff_t>(payment.size()), played.end()),
            payment);
  EXPECT_EQ(store_.StateOf("m-001"), MsgIdState::Announced);
  EXPECT_NE(Log(LogType::Error).find("other sounds queue full"), std::string::npos);
}

TEST_F(NotificationHandling, PurchasesOtherKindsAndTextThatIsNotJson) {
  const std::string purchase = R"({"Cmd":3,"Msg":{"CpName":"12"}})";
  Deliver(purchase);
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "有客户端购买商品.wav"}));
  struct Case {
    std::string text;
    bool object;  // else an error entry says why nothing else happened
  } cases[] = {{R"({"Cmd":9,"Msg":{}})", true},
               {"{}", true},
               {"not json", false},
               {"[1,2]", false},
               {"", false},
               {std::string(100000, '[') + std::string(100000, ']'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const size_t errors = Log(LogType::Error).size();
    Deliver(c.text);
    EXPECT_EQ(Played(), Strings{"叮咚.wav"});
    EXPECT_NE(Log(LogType::Normal).find("b- " + c.text + "\r\n"), std::string::npos);
    const std::string added = Log(LogType::Error).substr(errors);
    if (c.object) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find("notification is not a JSON object=GetTopAddMoneyMessage="),
                std::string::npos);
    }
  }
  EXPECT_TRUE(view_.alerts.empty());
  EXPECT_TRUE(view_.scripts.empty());
  EXPECT_TRUE(sender_.Acks().empty());
}

// Text the billing server writes loosely: a raw line break inside a string, trailing commas.
TEST_F(NotificationHandling, LooselyWrittenPaymentIsAnnounced) {
  Deliver(
      "{\"Cmd\":1,\"MessageId\":\"m-loose\",\"cTime\":\"2024-05-01\n09:05:03\",\r\n"
      "\"Msg\":{\"paytype\":1,\"je\":\"12.50\",\"post_order_no\":\"WX1\",},}");
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                               "55.wav", "00.wav", "元.wav"}));
  ASSERT_EQ(view_.alerts.size(), 1u);
  EXPECT_EQ(view_.alerts[0].text,
            "微信收款:12.50元\r\n订单号:WX1\r\n支付时间:2024-05-01\n09:05:03");
  EXPECT_EQ(sender_.Acks(), Strings{"m-loose"});
  EXPECT_EQ(Log(LogType::Error), "");
}

TEST_F(NotificationHandling, TheNotificationTextArrivesInTheCodePage) {
  // A payload cut short and one with a negative count still give the chime.
  OnLink([&] { handler_->HandleMessage(6031, std::string("\x05\x00", 2)); });
  OnLink([&] { handler_->HandleMessage(6031, std::string("\xff\xff\xff\xff{}", 6)); });
  EXPECT_EQ(Played(), (Strings{"叮咚.wav", "叮咚.wav"}));
  // A count larger than the payload yields the bytes that are there.
  std::string p = Payload(kWeChat);
  p[0] = static_cast<char>(p[0] + 10);
  OnLink([&] { handler_->HandleMessage(6031, p); });
  ASSERT_EQ(view_.alerts.size(), 1u);
  EXPECT_NE(view_.alerts[0].text.find("微信收款:12.50元"), std::string::npos);
}

TEST_F(NotificationHandling, ConnectionStateReachesLabelAndPage) {
  handler_->OnConnectionState(ConnectionState::Disconnected);
  handler_->OnLinkFailure("无法连接计费服务器 10.0.0.1:8885（Connection refused）");
  handler_->OnConnectionState(ConnectionState::Connected);
  // Posted by the link before it connected, arriving after: not shown over the good state.
  handler_->OnLinkFailure("old news");
  mainThread_.Dispatch();
  EXPECT_EQ(handler_->ConState(), ConnectionState::Connected);
  EXPECT_EQ(view_.labels, (Strings{"断开连接", "以连接"}));
  // The reason stands beside the state until the link is up.
  EXPECT_EQ(view_.linkFailures,
            (Strings{"无法连接计费服务器 10.0.0.1:8885（Connection refused）", ""}));
  EXPECT_EQ(view_.scripts, (Strings{"constate(0)", "constate(1)"}));

  // The answer to the account login while connected: label stays, the page hears constate(1).
  OnLink([&] { handler_->HandleMessage(6026, ""); });
  EXPECT_EQ(handler_->ConState(), ConnectionState::Connected);
  EXPECT_EQ(view_.labels.back(), "以连接");
  EXPECT_EQ(view_.scripts, (Strings{"constate(0)", "constate(1)", "constate(1)"}));

  // Ids the station sends itself, or does not know, are ignored.
  OnLink([&] {
    for (uint32_t id : {6024u, 6025u, 6029u, 1u}) handler_->HandleMessage(id, Payload(kWeChat));
  });
  EXPECT_EQ(Played(), Strings{});
  EXPECT_EQ(view_.scripts.size(), 3u);
  EXPECT_EQ(Log(LogType::Normal), "");
}

// An alert the window cannot show is logged on the main thread; the link thread's send still ends
// and the payment, announced by voice, is acknowledged.
TEST_F(NotificationHandling, AnAlertTheWindowCannotShowIsLoggedAndTheSendEnds) {
  view_.failAlerts = true;
  Deliver(kWeChat);
  EXPECT_EQ(Played().size(), 9u);
  EXPECT_EQ(sender_.Acks(), Strings{"m-001"});
  EXPECT_NE(Log(LogType::Error).find("no screen to show it on=TMainFrm.WndProc="),
            std::string::npos);
  EXPECT_TRUE(view_.alerts.empty());
}

}  // namespace
}  // namespace tavro
