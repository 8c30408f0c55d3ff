// The connection thread against the billing-server simulator over loopback, with shortened
// timings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "FastLinkTimings.h"
#include "FreePort.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "base/Aes.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"
#include "base/Tick.h"
#include "link/BillingLink.h"
#include "link/LocalMac.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

class StateSink : public ConnectionStateSink {
 public:
  void OnConnectionState(ConnectionState connection) override {
    const int state = NumberOf(connection);
    std::lock_guard lock(m_);
    states_.push_back(state);
    cv_.notify_all();
  }
  // Waits until the n-th posted state (counting from 1) has arrived; returns it or -1.
  int WaitNth(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return states_.size() >= n; })) return -1;
    return states_[n - 1];
  }
  std::vector<int> States() {
    std::lock_guard lock(m_);
    return states_;
  }
  void OnLinkFailure(const std::string& text) override {
    std::lock_guard lock(m_);
    failures_.push_back(text);
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(m_);
    return failures_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> states_;
  std::vector<std::string> failures_;
};

struct Received {
  FrameHeader head;
  std::string payload;  // plaintext after the header
};

class Inbox {
 public:
  MessageHandler Handler() {
    return [this](MemoryStream& s, const FrameHeader& h) {
      std::lock_guard lock(m_);
      items_.push_back({h, s.Bytes().substr(s.Position())});
      cv_.notify_all();
    };
  }
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
  }
  std::vector<Received> Items() {
    std::lock_guard lock(m_);
    return items_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Received> items_;
};

std::string NotifyText(const Received& r) {
  MemoryStream s(r.payload);
  std::string text;
  EXPECT_TRUE(ReadStreamStr(s, text));
  return NarrowToUtf8(text);
}

// The frames a station sent, in order, from line index `from` on.
std::vector<Json> FramesOf(SimProcess& sim, int station, size_t from = 0) {
  std::vector<Json> out;
  auto lines = sim.Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    if (IsEvent("frame", station)(lines[i])) out.push_back(lines[i]);
  }
  return out;
}

class BillingLinkTest : public ::testing::Test {
 protected:
  TempDir dir_;
  StateSink sink_;
  Inbox inbox_;
};

TEST_F(BillingLinkTest, FirstFramesKeepAliveCounterAndAccountAfterReconnect) {
  SimProcess sim;
  BillingLink link(&sink_, inbox_.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  ASSERT_EQ(sink_.WaitNth(1), 1);

  // First connection: station login, then keep-alive 1 (no account known yet).
  ASSERT_TRUE(sim.WaitFor(
      [](const Json& j) { return IsFrame(MsgKeepAlive, 1)(j) && JsonInt(j, "FResult") == 3; }));
  auto frames = FramesOf(sim, 1);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(JsonInt(frames[0], "Msg_Id"), MsgStationLogin);
  EXPECT_EQ(frames[0]["fields"]["mac"], GetLocalMac());
  EXPECT_EQ(JsonInt(frames[0], "frameLength"), GetLocalMac().empty() ? 44 : 60);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(JsonInt(frames[static_cast<size_t>(k)], "Msg_Id"), MsgKeepAlive);
    EXPECT_EQ(JsonInt(frames[static_cast<size_t>(k)], "FResult"), k);
    EXPECT_EQ(JsonInt(frames[static_cast<size_t>(k)], "frameLength"), 44);
  }
  // Keep-alives follow each other by the interval, measured by the station's own ticks.
  auto gap = static_cast<uint32_t>(JsonInt(frames[3], "MsgSize")) -
             static_cast<uint32_t>(JsonInt(frames[2], "MsgSize"));
  EXPECT_GT(gap, 300u);

  // The page logs in: the account login goes out and its answer reaches the handler.
  link.SendCashierLogin("收银员A", 7);
  auto acc = sim.WaitFor(IsFrame(MsgAccountLogin, 1));
  ASSERT_TRUE(acc);
  EXPECT_EQ((*acc)["fields"]["account"], ThroughCodePage("收银员A"));
  EXPECT_EQ(JsonInt((*acc)["fields"], "wbid"), 7);
  ASSERT_TRUE(inbox_.WaitCount(1));
  EXPECT_EQ(inbox_.Items()[0].head.Msg_Id, MsgAccountLogin);

  // The server drops the connection: the station reconnects and repeats station login, account
  // login and keep-alive 1, in that order; the counter starts again.
  size_t mark = sim.LineCount();
  sim.Send("!close");
  ASSERT_TRUE(sim.WaitFor(IsEvent("connect", 2), mark));
  ASSERT_TRUE(sim.WaitFor(
      [](const Json& j) { return IsFrame(MsgKeepAlive, 2)(j) && JsonInt(j, "FResult") == 2; },
      mark));
  frames = FramesOf(sim, 2, mark);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(JsonInt(frames[0], "Msg_Id"), MsgStationLogin);
  EXPECT_EQ(JsonInt(frames[1], "Msg_Id"), MsgAccountLogin);
  EXPECT_EQ(JsonInt(frames[1]["fields"], "wbid"), 7);
  EXPECT_EQ(JsonInt(frames[2], "Msg_Id"), MsgKeepAlive);
  EXPECT_EQ(JsonInt(frames[2], "FResult"), 1);
  EXPECT_EQ(JsonInt(frames[3], "FResult"), 2);
  EXPECT_EQ(sink_.WaitNth(3), 1);
  EXPECT_EQ(sink_.States()[1], 0);
}

TEST_F(BillingLinkTest, AccountWithZeroWbidIsNotRepeated) {
  SimProcess sim;
  BillingLink link(&sink_, nullptr, "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  ASSERT_EQ(sink_.WaitNth(1), 1);
  link.SendCashierLogin("acc", 0);
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgAccountLogin, 1)));
  size_t mark = sim.LineCount();
  sim.Send("!close");
  ASSERT_TRUE(sim.WaitFor(
      [](const Json& j) { return IsFrame(MsgKeepAlive, 2)(j) && JsonInt(j, "FResult") == 2; },
      mark));
  for (const Json& f : FramesOf(sim, 2, mark)) EXPECT_NE(JsonInt(f, "Msg_Id"), MsgAccountLogin);
}

// The page logs in on the main thread just as the link thread connects.
class LoginDuringConnect : public ConnectionStateSink {
 public:
  void OnConnectionState(ConnectionState connection) override {
    const int state = NumberOf(connection);
    if (state != 1 || !link.load()) return;
    // Give the login the whole time it needs to slip in between the steps of the connect.
    auto login =
        std::async(std::launch::async, [this] { link.load()->SendCashierLogin("acc", 5); });
    login.wait_for(200ms);
    pending.push_back(std::move(login));
  }
  std::atomic<BillingLink*> link{nullptr};
  std::vector<std::future<void>> pending;
};

TEST_F(BillingLinkTest, LoginDuringTheConnectIsSentOnceAfterTheStationLogin) {
  int port = test::FreeLoopbackPort();
  LoginDuringConnect sink;
  LinkTimings t = FastLinkTimings();
  t.reconnectPauseMs = 50;
  BillingLink link(&sink, nullptr, "127.0.0.1", port, t);
  sink.link = &link;
  link.Start();
  SimProcess sim(port);  // the first connect succeeds only now
  ASSERT_TRUE(sim.WaitFor(
      [&](const Json& j) { return IsFrame(MsgKeepAlive, 1)(j) && JsonInt(j, "FResult") == 2; }));
  auto frames = FramesOf(sim, 1);
  EXPECT_EQ(JsonInt(frames[0], "Msg_Id"), MsgStationLogin);
  int logins = 0;
  for (const Json& f : frames) logins += JsonInt(f, "Msg_Id") == MsgAccountLogin;
  EXPECT_EQ(logins, 1);
  link.Stop();
}

TEST_F(BillingLinkTest, UnansweredKeepAlivesDropTheLinkAfterTheDeadTimeAndReconnectAtOnce) {
  SimProcess sim(0, {"--no-keepalive"});
  LinkTimings t = FastLinkTimings();
  t.keepAliveMs = 200;
  t.deadLinkMs = 1000;
  BillingLink link(&sink_, nullptr, "127.0.0.1", sim.Port(), t);
  link.Start();
  size_t i1 = 0, i2 = 0;
  ASSERT_TRUE(sim.WaitFor(IsEvent("connect", 1), 0, 10s, &i1));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", 1), i1, 10s, &i2));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  ASSERT_TRUE(sim.WaitFor(IsEvent("connect", 2), i2));
  EXPECT_EQ(sink_.WaitNth(2), 0);
  EXPECT_EQ(sink_.WaitNth(3), 1);
  // Keep-alives went out while waiting: 1000 ms / 200 ms.
  EXPECT_GE(FramesOf(sim, 1).size(), 4u);
}

TEST_F(BillingLinkTest, KeepAliveAnswerTooOldOrFromTheFutureDropsTheLink) {
  for (const char* skew : {"-5000", "100000"}) {
    SCOPED_TRACE(skew);
    SimProcess sim(0);
    sim.Send(std::string("!keepalive-skew ") + skew);
    BillingLink link(nullptr, nullptr, "127.0.0.1", sim.Port(), FastLinkTimings());
    link.Start();
    ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", 1)));
    auto frames = FramesOf(sim, 1);
    // Gone right after the first answer: login and keep-alive 1, perhaps one more frame.
    EXPECT_LE(frames.size(), 3u);
    ASSERT_TRUE(sim.WaitFor(IsEvent("connect", 2)));
  }
}

TEST_F(BillingLinkTest, AnyKeepAliveAnswerCarryingARecentTickKeepsTheLinkAlive) {
  SimProcess sim(0, {"--no-keepalive"});
  LinkTimings t = FastLinkTimings();
  t.deadLinkMs = 800;
  BillingLink link(&sink_, nullptr, "127.0.0.1", sim.Port(), t);
  link.Start();
  ASSERT_EQ(sink_.WaitNth(1), 1);
  // Answers with a payload, not tied to any request: only their MsgSize (a tick count of this
  // machine; the counter is shared by every process) is taken as the last sign of life.
  for (int i = 0; i < 12; ++i) {
    sim.Send(R"(!frame {"Msg_Id":6024,"FResult":-1,"payloadHex":"DEADBEEF","MsgSize":)" +
             std::to_string(static_cast<int32_t>(SteadyTick())) + "}");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(sink_.States(), std::vector<int>{1});
  EXPECT_FALSE(sim.WaitFor(IsEvent("disconnect"), 0, 0ms));
  // Without them the dead-link rule applies.
  ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", 1)));
}

TEST_F(BillingLinkTest, SimulatorAddressesOneStationOrAll) {
  SimProcess sim;
  Inbox other;
  BillingLink one(nullptr, inbox_.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  one.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  BillingLink two(nullptr, other.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  two.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 2)));
  sim.Send(R"(@2 {"Cmd":3,"to":2})");
  sim.Send(R"({"Cmd":3,"to":"all"})");
  sim.Send("not json");
  sim.Send("@9 {}");
  ASSERT_TRUE(other.WaitCount(2));
  ASSERT_TRUE(inbox_.WaitCount(1));
  EXPECT_EQ(NotifyText(other.Items()[0]), R"({"Cmd":3,"to":2})");
  EXPECT_EQ(NotifyText(other.Items()[1]), R"({"Cmd":3,"to":"all"})");
  EXPECT_EQ(NotifyText(inbox_.Items()[0]), R"({"Cmd":3,"to":"all"})");
  auto error = sim.WaitFor(IsEvent("error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(JsonText(*error, "text"), "not JSON: not json");
  size_t at = 0;
  ASSERT_TRUE(sim.WaitFor(IsEvent("error"), 0, 10s, &at));
  EXPECT_TRUE(sim.WaitFor(IsEvent("error"), at + 1));  // no station 9
  EXPECT_EQ(inbox_.Items().size(), 1u);

  // A delayed frame cannot arrive early.
  sim.Send("@1 !delay 300");
  auto t0 = std::chrono::steady_clock::now();
  sim.Send(R"(@1 {"Cmd":3,"late":true})");
  ASSERT_TRUE(inbox_.WaitCount(2));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  EXPECT_EQ(NotifyText(inbox_.Items()[1]), R"({"Cmd":3,"late":true})");
}

TEST_F(BillingLinkTest, BrokenFramesCloseTheConnectionAndItReconnects) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"does not decipher", "!garbage"},
      {"huge frame length", "!huge"},
      {"frame length below 12", "!raw 0B00000000000000000000000000000000"},
      {"body not whole blocks", "!raw 1D000000100000000000000000112233445566778899AABBCCDDEEFF00"},
      {"plaintext shorter than the header", "SHORT"},
  };
  SimProcess sim;
  BillingLink link(&sink_, inbox_.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  int station = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, station)));
    size_t mark = sim.LineCount();
    std::string cmd = c.command;
    if (cmd == "SHORT") {
      // A whole frame whose plain length says 16: one block, no room for the header.
      std::string body;
      AesEncodeStream(std::string(16, 'x'), kDefaultFrameKey, &body, AesKeySize::aks128);
      std::string frame(4, '\0');
      frame[0] = static_cast<char>(4 + body.size());
      cmd = "!raw " + BytesToHex(frame + body);
    }
    sim.Send(cmd);
    ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", station), mark));
    ++station;
    ASSERT_TRUE(sim.WaitFor(IsEvent("connect", station), mark));
  }
  EXPECT_TRUE(inbox_.Items().empty());
}

TEST_F(BillingLinkTest, SplitAndMergedSegmentsAndUnknownIdsKeepTheLinkUp) {
  SimProcess sim;
  BillingLink link(&sink_, inbox_.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    texts.push_back(R"({"Cmd":1,"MessageId":"split-)" + std::to_string(i) +
                    R"(","Msg":{"paytype":1,"je":"12.50"},"cTime":"支付时间"})");
  }
  for (int i = 0; i < 3; ++i) {
    texts.push_back(R"({"Cmd":2,"Msg":{"CpName":"机)" + std::to_string(i) + R"("}})");
  }
  sim.Send("!split on");
  for (int i = 0; i < 3; ++i) sim.Send(texts[static_cast<size_t>(i)]);
  sim.Send("!split off");
  sim.Send("!merge 3");
  for (int i = 3; i < 6; ++i) sim.Send(texts[static_cast<size_t>(i)]);
  // An id the station does not know, then a message the server never sends: both reach the
  // handler whole, and the link stays up.
  sim.Send(R"(!frame {"Msg_Id":7777,"FResult":5,"payload":["x",9]})");
  sim.Send(R"(!frame {"Msg_Id":6025,"payload":["00-11-22-33-44-55"]})");
  ASSERT_TRUE(inbox_.WaitCount(8));
  auto items = inbox_.Items();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(items[i].head.Msg_Id, MsgNotify);
    EXPECT_EQ(NotifyText(items[i]), texts[i]);
  }
  EXPECT_EQ(items[6].head.Msg_Id, 7777u);
  EXPECT_EQ(items[6].head.FResult, 5);
  EXPECT_EQ(items[6].payload, std::string("\x01\0\0\0x\x09\0\0\0", 9));
  EXPECT_EQ(items[7].head.Msg_Id, MsgStationLogin);
  // Still the first connection, still alive.
  size_t mark = sim.LineCount();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1), mark));
  EXPECT_EQ(sink_.States(), std::vector<int>{1});
}

// Count of `needle` in `text`.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each way a connection ends starts an outage with one error entry that names why (a broken frame
// names itself), and the first keep-alive answered after it ends the outage with one warning.
TEST_F(BillingLinkTest, EachLostConnectionIsLoggedOnceWithItsReason) {
  test::ScopedLogFolder log(dir_.Path() + "log/");
  SimProcess sim;
  LinkTimings t = FastLinkTimings();
  t.deadLinkMs = 600;
  BillingLink link(&sink_, nullptr, "127.0.0.1", sim.Port(), t);
  link.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  sim.Send("!garbage");
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 2)));
  std::string broken = log.Text(LogType::Error);
  EXPECT_NE(broken.find("broken frame: 44 bytes that do not decipher with the frame "
                        "key=TClientSocketThread.ReceiveFrame=\r\n"),
            std::string::npos)
      << broken;
  EXPECT_EQ(broken.find("连接中断"), std::string::npos) << "the broken frame said why already";
  const std::string back = "已重新连接";
  ASSERT_TRUE(
      Eventually([&] { return log.Text(LogType::Warning).find(back) != std::string::npos; }));
  sim.Send("@2 !keepalive off");
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 3)));
  sim.Send("!close");
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 4)));
  ASSERT_TRUE(Eventually([&] { return Occurrences(log.Text(LogType::Warning), back) == 3; }))
      << log.Text(LogType::Warning);
  link.Stop();
  std::string text = log.Text(LogType::Error).substr(broken.size());
  EXPECT_NE(text.find("连接中断（600 毫秒无心跳应答），将自动重试=TClientSocketThread.Execute="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("连接中断（服务端主动断开关闭），将自动重试=TClientSocketThread.Execute="),
            std::string::npos)
      << text;
  // Two entries: the stop itself is not an error.
  EXPECT_EQ(Occurrences(text, "=TClientSocketThread"), 2u) << text;
}

// A billing server that is away for many reconnect attempts leaves one error entry per outage,
// and its return one warning entry, in both outages of a run.
TEST_F(BillingLinkTest, EachOutageIsLoggedOnceAndSoIsTheReturn) {
  test::ScopedLogFolder log(dir_.Path() + "log/");
  const int port = test::FreeLoopbackPort();
  const std::string failed = "无法连接计费服务器 127.0.0.1:" + std::to_string(port) + "（";
  const std::string back = "计费服务器 127.0.0.1:" + std::to_string(port) + " 已重新连接";
  LinkTimings t = FastLinkTimings();
  t.reconnectPauseMs = 100;
  BillingLink link(&sink_, nullptr, "127.0.0.1", port, t);
  link.Start();
  std::this_thread::sleep_for(800ms);  // several refused connects
  EXPECT_EQ(Occurrences(log.Text(LogType::Error), failed), 1u) << log.Text(LogType::Error);
  EXPECT_EQ(Occurrences(log.Text(LogType::Warning), back), 0u);
  // The station is told every failure (its tray shows the last), with the address and reason.
  const auto told = sink_.Failures();
  ASSERT_GE(told.size(), 2u);
  for (const std::string& f : told) EXPECT_TRUE(f.starts_with(failed)) << f;

  auto sim = std::make_unique<SimProcess>(port);
  ASSERT_EQ(sink_.WaitNth(1), 1);
  // Back once its first keep-alive is answered.
  ASSERT_TRUE(Eventually([&] { return Occurrences(log.Text(LogType::Warning), back) == 1; }));
  std::string warnings = log.Text(LogType::Warning);
  EXPECT_EQ(Occurrences(warnings, back), 1u) << warnings;
  EXPECT_EQ(warnings.find("连接失败 0 次"), std::string::npos) << warnings;
  EXPECT_EQ(Occurrences(log.Text(LogType::Error), failed), 1u)
      << "the successful connect is no failure";

  // The second outage: the server goes (the connection ends: that is its one entry), stays away
  // while connects are refused, comes back.
  const std::string ended = "计费服务器 127.0.0.1:" + std::to_string(port) + " 连接中断（";
  sim.reset();
  ASSERT_TRUE(Eventually([&] { return Occurrences(log.Text(LogType::Error), ended) == 1; }));
  std::this_thread::sleep_for(600ms);  // more refused connects
  sim = std::make_unique<SimProcess>(port);
  ASSERT_TRUE(Eventually([&] { return Occurrences(log.Text(LogType::Warning), back) == 2; }))
      << log.Text(LogType::Warning);
  link.Stop();
  EXPECT_EQ(Occurrences(log.Text(LogType::Error), failed), 1u) << log.Text(LogType::Error);
  EXPECT_EQ(Occurrences(log.Text(LogType::Error), ended), 1u) << log.Text(LogType::Error);
  EXPECT_EQ(Occurrences(log.Text(LogType::Warning), back), 2u) << log.Text(LogType::Warning);
}

// A peer that sends a frame a byte now and then, each in time for the read time-out, cannot hold
// the link: the whole frame has a deadline from its first byte.
TEST_F(BillingLinkTest, AFrameThatTricklesInIsCutAtItsDeadline) {
  test::ScopedLogFolder log(dir_.Path() + "log/");
  SimProcess sim;
  LinkTimings t = FastLinkTimings();
  t.frameDeadlineMs = 1000;  // each byte comes well within the 3 s read time-out
  BillingLink link(&sink_, inbox_.Handler(), "127.0.0.1", sim.Port(), t);
  link.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  sim.Send("@1 !keepalive off");
  sim.Send("@1 !trickle 150");
  sim.Send(R"(@1 {"Cmd":3})");
  ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", 1), 0, 20s));
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 2), 0, 20s)) << "connected again";
  link.Stop();
  std::string text = log.Text(LogType::Error);
  EXPECT_NE(text.find("连接中断（frame not received whole within 1000 ms），将自动重试"
                      "=TClientSocketThread.Execute="),
            std::string::npos)
      << text;
  EXPECT_TRUE(inbox_.Items().empty());
}

// A handler that holds the link thread longer than the dead-link time (a huge notification on a
// slow machine) leaves a live server connected, and what it queued leaves on that connection.
TEST_F(BillingLinkTest, AHandlerLongerThanTheDeadTimeKeepsALiveLinkAndItsAcknowledgement) {
  SimProcess sim;
  LinkTimings t = FastLinkTimings();
  t.keepAliveMs = 200;
  t.deadLinkMs = 600;
  BillingLink link(
      &sink_,
      [&](MemoryStream&, const FrameHeader&) {
        std::this_thread::sleep_for(1500ms);
        link.SendMsgId("after-a-long-handling");
      },
      "127.0.0.1", sim.Port(), t);
  link.Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  sim.Send(R"({"Cmd":3})");
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgNotify, 1), 0, 10s));
  // Keep-alives go on being answered on the same connection.
  size_t from = sim.LineCount();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1), from, 5s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(sim.WaitFor(IsEvent("disconnect"), 0, 0ms));
  EXPECT_EQ(sink_.States(), std::vector<int>{1});
}

TEST_F(BillingLinkTest, AcknowledgementWhileDownIsNeverSent) {
  int port = test::FreeLoopbackPort();
  BillingLink link(&sink_, nullptr, "127.0.0.1", port, FastLinkTimings());
  link.Start();
  link.SendMsgId("while-down");
  std::this_thread::sleep_for(300ms);  // a failed connect and part of a pause
  link.SendMsgId("while-down-2");
  SimProcess sim(port);
  ASSERT_EQ(sink_.WaitNth(1), 1);
  link.SendMsgId("ACK-1");
  link.SendMsgId("");
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgNotify, 1)));
  ASSERT_TRUE(sim.WaitFor(
      [](const Json& j) { return IsFrame(MsgKeepAlive, 1)(j) && JsonInt(j, "FResult") == 2; }));
  std::vector<std::string> ids;
  for (const Json& f : FramesOf(sim, 1)) {
    if (JsonInt(f, "Msg_Id") == MsgNotify) {
      ids.push_back(JsonText(f["fields"], "MessageId"));
      EXPECT_EQ(JsonInt(f, "frameLength"), ids.back().empty() ? 44 : 60);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ACK-1", ""}));
}

TEST_F(BillingLinkTest, ServerRestartIsFollowedByAFreshLogin) {
  auto sim = std::make_unique<SimProcess>();
  int port = sim->Port();
  BillingLink link(&sink_, nullptr, "127.0.0.1", port, FastLinkTimings());
  link.Start();
  ASSERT_EQ(sink_.WaitNth(1), 1);
  link.SendCashierLogin("a", 3);
  ASSERT_TRUE(sim->WaitFor(IsFrame(MsgAccountLogin)));
  sim.reset();
  EXPECT_EQ(sink_.WaitNth(2), 0);
  sim = std::make_unique<SimProcess>(port);
  ASSERT_EQ(sink_.WaitNth(3), 1);
  ASSERT_TRUE(sim->WaitFor(IsFrame(MsgKeepAlive)));
  auto frames = FramesOf(*sim, 1);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(JsonInt(frames[0], "Msg_Id"), MsgStationLogin);
  EXPECT_EQ(JsonInt(frames[1], "Msg_Id"), MsgAccountLogin);
  EXPECT_EQ(JsonInt(frames[2], "FResult"), 1);
}

TEST_F(BillingLinkTest, StopReturnsPromptlyWhileTheHandlerWaitsForTheMainThread) {
  SimProcess sim;
  std::promise<void> entered;
  std::mutex m;
  std::condition_variable_any cv;
  bool interrupted = false;
  std::unique_ptr<BillingLink> link;
  link = std::make_unique<BillingLink>(
      &sink_,
      [&](MemoryStream&, const FrameHeader&) {
        entered.set_value();
        std::unique_lock lock(m);
        // Stands for a synchronous alert the main thread never gets to: only the stop ends it.
        bool done = cv.wait(lock, link->StopToken(), [] { return false; });
        interrupted = !done;
      },
      "127.0.0.1", sim.Port(), FastLinkTimings());
  link->Start();
  ASSERT_TRUE(sim.WaitFor(IsFrame(MsgKeepAlive, 1)));
  sim.Send(R"({"Cmd":3})");
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { link->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(link->ConState(), ConnectionState::Disconnected);
}

TEST_F(BillingLinkTest, StopEndsTheReconnectPauseAndAnUnansweredConnect) {
  LinkTimings t = FastLinkTimings();
  t.reconnectPauseMs = 60000;
  {
    BillingLink link(&sink_, nullptr, "127.0.0.1", test::FreeLoopbackPort(), t);
    link.Start();
    std::this_thread::sleep_for(200ms);
    auto stopped = std::async(std::launch::async, [&] { link.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  }
  EXPECT_TRUE(sink_.States().empty());  // never connected, never reported
}

TEST_F(BillingLinkTest, TestFileUploadCarriesTheRawBytes) {
  SimProcess sim;
  BillingLink link(&sink_, nullptr, "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  ASSERT_EQ(sink_.WaitNth(1), 1);
  WriteFile(dir_ / "345.rar", std::string(1000, 'r'));
  link.SendTestFile(dir_ / "345.rar");
  auto f = sim.WaitFor(IsFrame(MsgTestFile, 1));
  ASSERT_TRUE(f);
  EXPECT_EQ(JsonInt((*f)["fields"], "size"), 1000);
  EXPECT_EQ(JsonInt(*f, "MsgSize"), 0);
  EXPECT_THROW(link.SendTestFile(dir_ / "missing.rar"), std::runtime_error);
}

// The billing server delivers what was not acknowledged right after the station login: the first
// message of the first connection reaches the handler, which the link has from its constructor.
TEST_F(BillingLinkTest, APaymentDeliveredAtTheLoginReachesTheHandler) {
  SimProcess sim(0, {"--redeliver"});
  const std::string payment = R"({"Cmd":1,"MessageId":"early","Msg":{"paytype":1,"je":"1"}})";
  sim.Send(payment);  // no station yet: kept for the next login
  sim.Send("not json");
  ASSERT_TRUE(sim.WaitFor(IsEvent("error")));  // both lines are read
  BillingLink link(&sink_, inbox_.Handler(), "127.0.0.1", sim.Port(), FastLinkTimings());
  link.Start();
  ASSERT_TRUE(inbox_.WaitCount(1));
  EXPECT_EQ(inbox_.Items()[0].head.Msg_Id, static_cast<uint32_t>(MsgNotify));
  EXPECT_EQ(NotifyText(inbox_.Items()[0]), payment);
}

}  // namespace
}  // namespace tavro::test
