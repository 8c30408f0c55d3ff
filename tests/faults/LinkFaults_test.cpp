// The link against a misbehaving billing server (the simulator), in this process: a silent
// server, frames that do not decipher, a huge frame length, 1-byte segments, a connection closed
// in the middle of a frame, and a server restarting every 3 s for a minute. The link reconnects,
// acknowledges every payment on the connection it arrived on, and its memory stays bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FastLinkTimings.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "link/BillingLink.h"
#include "link/Frame.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

// Under a sanitizer RSS says nothing: freed memory waits in quarantine (address) or the race
// detector's history grows (thread).
using test::kSanitizer;
using test::RssKb;

class NullSink : public ConnectionStateSink {
 public:
  void OnConnectionState(ConnectionState state) override {
    changes += state == ConnectionState::Connected;
  }
  std::atomic<int> changes{0};
};

// The tests' fast link, quicker still to give up a silent server.
LinkTimings Fast() {
  LinkTimings t = FastLinkTimings();
  t.deadLinkMs = 1500;
  t.readTimeoutMs = 1500;
  return t;
}

std::string Payment(const std::string& id) {
  return R"({"Cmd":1,"MessageId":")" + id +
         R"(","cTime":"2026-12-13 09:00:00","Msg":{"paytype":1,"je":"1.50"}})";
}

// The link with the station's acknowledging handler: each payment notification is acknowledged
// at once with its id.
class AckingLink {
 public:
  AckingLink(ConnectionStateSink* sink, int port)
      : link_(
            sink,
            [this](MemoryStream& s, const FrameHeader& h) {
              if (h.Msg_Id != MsgNotify) return;
              std::string text;
              if (!ReadStreamStr(s, text)) return;
              auto json = JsonParseObject(NarrowToUtf8(text));
              if (json) link_.SendMsgId(JsonText(*json, "MessageId"));
            },
            "127.0.0.1", port, Fast()) {
    link_.Start();
  }
  BillingLink& Link() { return link_; }

 private:
  BillingLink link_;
};

// Waits for the acknowledgement of `id` on connection `station`, from line `from` on.
bool Acked(SimProcess& sim, int station, const std::string& id, size_t from) {
  return sim
      .WaitFor(
          [&](const Json& j) {
            return IsFrame(MsgNotify, station)(j) && j.contains("fields") &&
                   JsonText(j["fields"], "MessageId") == id;
          },
          from, 10s)
      .has_value();
}

// The number of the next connection once it is up (keep-alives flowing).
int NextConnection(SimProcess& sim, size_t from) {
  auto c = sim.WaitFor(IsEvent("connect"), from, 15s);
  if (!c) return -1;
  int station = static_cast<int>(JsonInt(*c, "station"));
  return sim.WaitFor(IsFrame(MsgKeepAlive, station), from, 10s) ? station : -1;
}

class LinkFaults : public ::testing::Test {
 protected:
  TempDir dir_;
  NullSink sink_;
};

TEST_F(LinkFaults, MisbehavingServerRoundsReconnectAcknowledgeAndStayBounded) {
  SimProcess sim;
  AckingLink link(&sink_, sim.Port());
  int station = NextConnection(sim, 0);
  ASSERT_GT(station, 0);
  size_t rssAfterFirst = 0;
  int payments = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto pay = [&](int on) {
      std::string id = "r" + std::to_string(round) + "-" + std::to_string(payments++);
      size_t from = sim.LineCount();
      sim.Send("@" + std::to_string(on) + " " + Payment(id));
      return Acked(sim, on, id, from);
    };
    // Each fault drops the connection; the next one takes a payment and acknowledges it.
    const std::vector<std::string> faults = {
        "!keepalive off",         // silent: the dead-link rule drops it
        "!garbage",               // a frame that does not decipher
        "!huge",                  // a 2 GiB frame length
        "!raw 3C000000A1B2C3D4",  // half a frame ...
    };
    for (const std::string& fault : faults) {
      SCOPED_TRACE(fault);
      ASSERT_TRUE(pay(station));
      size_t from = sim.LineCount();
      sim.Send("@" + std::to_string(station) + " " + fault);
      if (fault.rfind("!raw", 0) == 0)
        sim.Send("@" + std::to_string(station) + " !close");  // ... then closed
      ASSERT_TRUE(sim.WaitFor(IsEvent("disconnect", station), from, 15s));
      station = NextConnection(sim, from);
      ASSERT_GT(station, 0);
    }
    // 1-byte segments: several payments, each acknowledged on this connection.
    sim.Send("@" + std::to_string(station) + " !split on");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pay(station));
    sim.Send("@" + std::to_string(station) + " !split off");
    ASSERT_TRUE(pay(station));
    if (round == 0) rssAfterFirst = RssKb();
  }
  size_t rssEnd = RssKb();
  std::printf("%d rounds, %d payments acknowledged, %d connections; RSS %zu -> %zu kB\n", kRounds,
              payments, station, rssAfterFirst, rssEnd);
  if (!kSanitizer) {
    EXPECT_LT(rssEnd, rssAfterFirst + 8 * 1024);
  }
}

TEST_F(LinkFaults, ServerRestartingEvery3SecondsForAMinute) {
  auto sim = std::make_unique<SimProcess>();
  const int port = sim->Port();
  AckingLink link(&sink_, port);
  const auto end = std::chrono::steady_clock::now() + 60s;
  int lives = 0, payments = 0, drops = 0;
  size_t rssAfterFirst = 0;
  while (std::chrono::steady_clock::now() < end) {
    SCOPED_TRACE("server life " + std::to_string(lives + 1));
    const auto lifeEnd = std::chrono::steady_clock::now() + 3s;
    if (lives > 0) sim = std::make_unique<SimProcess>(port);
    ++lives;
    size_t connFrom = 0;  // where the current connection's lines begin
    int station = NextConnection(*sim, connFrom);
    ASSERT_GT(station, 0) << "no reconnect";
    // Payments until the server goes down, each sent on the current connection and acknowledged
    // on it. When the link drops that connection (a busy machine can starve keep-alives past the
    // dead-link limit), the payment is delivered again on the next one, as the server would.
    while (std::chrono::steady_clock::now() < lifeEnd) {
      std::string id = "life" + std::to_string(lives) + "-" + std::to_string(payments++);
      for (;;) {
        sim->Send("@" + std::to_string(station) + " " + Payment(id));
        size_t at = 0;
        auto seen = sim->WaitFor(
            [&](const Json& j) {
              return IsEvent("disconnect", station)(j) ||
                     (IsFrame(MsgNotify, station)(j) && j.contains("fields") &&
                      JsonText(j["fields"], "MessageId") == id);
            },
            connFrom, 10s, &at);
        ASSERT_TRUE(seen) << id << " neither acknowledged nor its connection dropped";
        if (!IsEvent("disconnect", station)(*seen)) break;
        ++drops;
        connFrom = at;
        station = NextConnection(*sim, connFrom);
        ASSERT_GT(station, 0) << "no reconnect after a drop";
      }
      std::this_thread::sleep_for(100ms);
    }
    // Down hard or orderly, in turn.
    sim->Stop(lives % 2 ? SIGKILL : SIGTERM);
    sim.reset();
    if (lives == 1) rssAfterFirst = RssKb();
  }
  size_t rssEnd = RssKb();
  std::printf(
      "%d server lives, %d payments acknowledged, %d connections dropped within a life; "
      "RSS %zu -> %zu kB\n",
      lives, payments, drops, rssAfterFirst, rssEnd);
  EXPECT_GE(lives, 15);
  // A connect can also land on a server that is just going down: at least one per life.
  EXPECT_GE(sink_.changes.load(), lives);
  if (!kSanitizer) {
    EXPECT_LT(rssEnd, rssAfterFirst + 8 * 1024);
  }
}

}  // namespace
// A server that accepts the station and closes at once after reading its login (as one refusing a
// station it does not know) for a minute, with the station's own timings: the link knocks on the
// back-off schedule, not without pause; the log has one entry for the whole outage; the page
// hears no more state changes than there were connections.
TEST_F(LinkFaults, ARefusingServerIsTriedOnTheBackOffScheduleAndLoggedOnce) {
  test::ScopedLogFolder log(dir_.Path() + "log/");
  SimProcess sim(0, {"--refuse"});
  NullSink sink;
  BillingLink link(&sink, nullptr, "127.0.0.1", sim.Port(), LinkTimings{});
  link.Start();
  std::this_thread::sleep_for(60s);
  link.Stop();
  size_t connects = 0;
  for (const Json& line : sim.Lines()) connects += IsEvent("connect")(line);
  const std::string errors = log.Text(LogType::Error), warnings = log.Text(LogType::Warning);
  // At once, then about 1, 2, 4, 8, 16, 30 s: about eight in a minute, never thousands.
  EXPECT_GE(connects, 5u);
  EXPECT_LE(connects, 14u);
  auto count = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(errors, "=TClientSocketThread"), 1u) << errors;
  EXPECT_NE(errors.find("连接中断（服务端主动断开关闭）"), std::string::npos) << errors;
  EXPECT_EQ(count(warnings, "已重新连接"), 0u) << "never confirmed, never back";
  EXPECT_LE(sink.changes.load(), static_cast<int>(connects));
}

}  // namespace tavro::test
