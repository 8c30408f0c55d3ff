// Every payment is heard: the station's core against the billing-server simulator (which delivers
// again what was not acknowledged) and a sound card that plays at a real card's pace, killed at the
// worst moments, flooded with a burst, and fed notifications that are odd in every way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FreePort.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "base/Aes.h"
#include "base/Json.h"
#include "link/Frame.h"
#include "voice/AmountReading.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Payment(const std::string& id, const std::string& je, int paytype = 1) {
  return R"({"Cmd":1,"MessageId":")" + id + R"(","cTime":"2026-12-13 09:00:00",)" +
         R"("Msg":{"paytype":)" + std::to_string(paytype) + R"(,"je":")" + je +
         R"(","post_order_no":")" + id + R"("}})";
}

// What the card receives for a payment's own announcement: the payment word, the amount read
// aloud, "元".
std::string AnnouncementSamples(const std::string& je, int paytype = 1) {
  std::string all = Samples(VoicePackDir() + (paytype == 1 ? "微信支付.wav" : "支付宝支付.wav"));
  for (const std::string& f : AmountFiles(je)) all += Samples(VoicePackDir() + f);
  return all + Samples(VoicePackDir() + "元.wav");
}

size_t Occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The station's core (see Main.cpp) in a folder of its own, with the voice pack, its store and
// its log; optionally playing on a paced card.
class Core {
 public:
  Core(const std::string& folder, int port, const PacedSoundCard* card) {
    if (card) setenv("ALSA_CONFIG_PATH", card->ConfigPath().c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    process_ = std::make_unique<LineProcess>(
        std::vector<std::string>{self, "--station-core", std::to_string(port), folder});
    unsetenv("ALSA_CONFIG_PATH");
  }
  LineProcess& operator*() { return *process_; }
  LineProcess* operator->() { return process_.get(); }

 private:
  std::unique_ptr<LineProcess> process_;
};

class PaymentsNeverLost : public ::testing::Test {
 protected:
  PaymentsNeverLost() {
    std::filesystem::create_directory_symlink(VoicePackDir(), folder_ / "swav");
  }
  // Waits for the core's connection and its first keep-alive; returns the station number.
  int Connected(size_t mark) {
    auto connected = sim_.WaitFor(IsEvent("connect"), mark, 20s);
    EXPECT_TRUE(connected) << "the core did not connect";
    if (!connected) return 0;
    int station = static_cast<int>(JsonInt(*connected, "station"));
    EXPECT_TRUE(sim_.WaitFor(IsFrame(MsgKeepAlive, station), mark, 20s));
    return station;
  }
  std::function<bool(const Json&)> AckOf(const std::string& id) {
    return [id](const Json& j) {
      return IsFrame(MsgNotify)(j) && j.contains("fields") &&
             JsonText(j["fields"], "MessageId") == id;
    };
  }
  size_t Acks(const std::string& id, size_t from = 0) {
    size_t n = 0;
    std::vector<Json> lines = sim_.Lines();
    for (size_t i = from; i < lines.size(); ++i) n += AckOf(id)(lines[i]);
    return n;
  }
  std::string Log(const std::string& prefix = "") {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(folder_ / "log")) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) all += ReadFile(e.path().string());
    }
    return all;
  }

  TempDir folder_;
  SimProcess sim_{0, {"--redeliver"}};
};

// One payment's handling, killed at four moments. After the restart the amount has been heard to
// its end exactly once: a kill before or during its own announcement leaves it to be announced
// again (from the store, or by the server's next delivery); a kill after it leaves nothing to do.
TEST_F(PaymentsNeverLost, KilledAtAnyMomentEachPaymentIsHeardToItsEnd) {
  enum class When { AsItArrives, AtItsAlert, DuringItsVoice, AfterItsVoice };
  const std::pair<When, const char*> points[] = {{When::AsItArrives, "as it arrives"},
                                                 {When::AtItsAlert, "at its alert"},
                                                 {When::DuringItsVoice, "45 % into its voice"},
                                                 {When::AfterItsVoice, "after its voice"}};
  const std::string chime = Samples(VoicePackDir() + "叮咚.wav");
  int n = 0;
  for (auto [when, name] : points) {
    SCOPED_TRACE(name);
    const std::string id = "kill-" + std::to_string(++n);
    const std::string je = std::to_string(10 + n) + ".50";
    const std::string voice = AnnouncementSamples(je);
    PacedSoundCard card;
    size_t restartedAt = 0;
    {
      Core core(folder_.Path(), sim_.Port(), &card);
      int station = Connected(sim_.LineCount());
      ASSERT_NE(station, 0);
      size_t mark = sim_.LineCount();
      sim_.Send("@" + std::to_string(station) + " " + Payment(id, je));
      switch (when) {
        case When::AsItArrives:
          ASSERT_TRUE(sim_.WaitFor(IsEvent("sent", station), mark, 10s));
          break;
        case When::AtItsAlert:
          ASSERT_TRUE(core->WaitFor([](const Json& j) { return j.contains("alert"); }, 0, 10s));
          break;
        case When::DuringItsVoice: {
          ASSERT_TRUE(core->WaitFor([](const Json& j) { return j.contains("alert"); }, 0, 10s));
          const size_t target = chime.size() + voice.size() * 45 / 100;
          auto until = Clock::now() + 30s;
          while (card.BytesPlayed() < target && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
          ASSERT_GE(card.BytesPlayed(), target);
          break;
        }
        case When::AfterItsVoice:
          ASSERT_TRUE(
              core->WaitFor([&](const Json& j) { return JsonText(j, "heard") == id; }, 0, 30s));
          ASSERT_TRUE(sim_.WaitFor(AckOf(id), mark, 10s));
          break;
      }
      EXPECT_EQ(core->Stop(SIGKILL), 128 + SIGKILL);
      restartedAt = card.BytesPlayed();
    }
    size_t mark = sim_.LineCount();
    Core again(folder_.Path(), sim_.Port(), &card);
    ASSERT_NE(Connected(mark), 0);
    if (when != When::AfterItsVoice) {
      ASSERT_TRUE(
          again->WaitFor([&](const Json& j) { return JsonText(j, "heard") == id; }, 0, 40s));
    }
    ASSERT_TRUE(card.WaitQuiet(1500ms, 40s));
    std::string played = card.Capture();
    EXPECT_EQ(Occurrences(played, voice), 1u) << "heard to its end exactly once";
    if (when == When::AfterItsVoice) {
      // At most what the card still held when the station was killed (its one-page buffer).
      EXPECT_LE(played.size() - restartedAt, 4096u)
          << "nothing is announced again after the restart";
    }
    // Acknowledged by now, at the latest by the redelivery after the restart; never announced as
    // new once more.
    EXPECT_GE(Acks(id), 1u);
    EXPECT_EQ(again->Stop(SIGTERM), 0);
    std::printf("%s: %zu bytes played before the kill, %zu in all\n", name, restartedAt,
                played.size());
  }
}

// Forty payments in one segment: the link keeps its connection and acknowledges every one while
// their announcements play one after another, in order.
TEST_F(PaymentsNeverLost, ABurstIsAcknowledgedOnOneConnectionAndHeardInOrder) {
  constexpr int kBurst = 40;
  PacedSoundCard card(441000);  // ten times a card's pace: the queue still fills, the test ends
  Core core(folder_.Path(), sim_.Port(), &card);
  int station = Connected(0);
  ASSERT_NE(station, 0);
  size_t mark = sim_.LineCount();
  sim_.Send("@" + std::to_string(station) + " !merge " + std::to_string(kBurst));
  for (int i = 1; i <= kBurst; ++i)
    sim_.Send("@" + std::to_string(station) + " " +
              Payment("burst-" + std::to_string(i), std::to_string(i), i % 2 + 1));
  for (int i = 1; i <= kBurst; ++i) {
    EXPECT_TRUE(sim_.WaitFor(AckOf("burst-" + std::to_string(i)), mark, 20s)) << i;
  }
  // Keep-alives go on during the burst, on the same connection.
  size_t acked = sim_.LineCount();
  EXPECT_TRUE(sim_.WaitFor(IsFrame(MsgKeepAlive, station), acked, 10s));
  EXPECT_FALSE(sim_.WaitFor(IsEvent("disconnect"), 0, 0ms));
  ASSERT_TRUE(
      core->WaitFor([](const Json& j) { return JsonText(j, "heard") == "burst-40"; }, 0, 120s));
  ASSERT_TRUE(card.WaitQuiet(500ms, 10s));  // the card plays out what it still holds
  std::string played = card.Capture();
  size_t at = 0;
  for (int i = 1; i <= kBurst; ++i) {
    size_t found = played.find(AnnouncementSamples(std::to_string(i), i % 2 + 1), at);
    ASSERT_NE(found, std::string::npos) << "payment " << i << " not heard in order";
    at = found + 1;
  }
  std::vector<std::string> alerts;
  for (const Json& line : core->Lines()) {
    if (line.contains("alert")) alerts.push_back(JsonText(line, "alert"));
  }
  ASSERT_EQ(alerts.size(), static_cast<size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_NE(alerts[i].find("订单号:burst-" + std::to_string(i + 1) + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(core->Stop(SIGTERM), 0);
}

// Local programs that hold thousands of idle connections on the command port cannot take the
// descriptors a payment's announcement needs; the server answers again once they are gone.
TEST_F(PaymentsNeverLost, AFloodOfLocalConnectionsDoesNotSilenceAPayment) {
  const int port = FreeLoopbackPort();
  WriteFile(folder_ / "SetConfig.ini",
            "[web]\r\nport=" + std::to_string(port) + "\r\nbind=127.0.0.1\r\n");
  PacedSoundCard card;
  Core core(folder_.Path(), sim_.Port(), &card);
  int station = Connected(0);
  ASSERT_NE(station, 0);
  auto answers = [port] {
    return RunCommand("curl -s -m 5 -d '{\"Cmd\":1}' http://127.0.0.1:" + std::to_string(port) +
                      "/root/ 2>&1");
  };
  std::string before = answers();
  ASSERT_NE(before.find("Result"), std::string::npos) << before;

  // As many idle connections as this process may open, each kept open by its client.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  const int want = static_cast<int>(std::min<rlim_t>(lim.rlim_cur - 200, 20000));
  std::vector<int> held;
  held.reserve(static_cast<size_t>(want));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < want; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      continue;  // the listen queue is full for a moment: the server refuses, as it may
    }
    held.push_back(fd);
  }
  std::printf("%zu idle connections opened\n", held.size());
  std::this_thread::sleep_for(500ms);  // let the server take what it takes

  const std::string je = "16.80";
  size_t mark = sim_.LineCount();
  sim_.Send("@" + std::to_string(station) + " " + Payment("flood-1", je));
  EXPECT_TRUE(sim_.WaitFor(AckOf("flood-1"), mark, 20s));
  EXPECT_TRUE(
      core->WaitFor([](const Json& j) { return JsonText(j, "heard") == "flood-1"; }, 0, 30s));
  ASSERT_TRUE(card.WaitQuiet(1s, 30s));
  EXPECT_EQ(Occurrences(card.Capture(), AnnouncementSamples(je)), 1u) << "heard in full";

  for (int fd : held) close(fd);
  std::string after;
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    after = answers();
    if (after.find("Result") != std::string::npos) break;
  }
  EXPECT_NE(after.find("Result"), std::string::npos) << "the server answers again: " << after;
  EXPECT_EQ(core->Stop(SIGTERM), 0);
  EXPECT_EQ(Log("ERR-").find("cannot open sound"), std::string::npos) << Log("ERR-");
}

// Notifications no billing server should send, and one it sends again and again.
TEST_F(PaymentsNeverLost, OddNotificationsNeitherStopTheLinkNorGetLost) {
  Core core(folder_.Path(), sim_.Port(), nullptr);
  int station = Connected(0);
  ASSERT_NE(station, 0);
  // To whichever station is connected: the core's short test timings may drop a connection while
  // it handles the 12 MB text, and the simulator then delivers the payment again.
  const std::string to;
  auto alertFor = [&](const std::string& orderNo) {
    return core->WaitFor(
        [&](const Json& j) {
          return JsonText(j, "alert").find("订单号:" + orderNo) != std::string::npos;
        },
        0, 20s);
  };
  auto keepAlivesGoOn = [&] {
    size_t from = sim_.LineCount();
    for (int i = 0; i < 2; ++i) {
      auto ka = sim_.WaitFor(IsFrame(MsgKeepAlive), from, 10s, &from);
      if (!ka) return false;
      ++from;
    }
    return true;
  };

  // Nested 100,000 deep: read as not JSON, the station goes on.
  std::string deep = R"({"Cmd":1,"MessageId":"deep","Msg":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  sim_.Send(to + "!text-hex " + BytesToHex(deep));
  EXPECT_TRUE(keepAlivesGoOn());

  // 700,000 keys in 12 MB: handled (or refused) quickly, the link keeps its keep-alives. An
  // instrumented build reads JSON more than ten times slower, and gets a tenth of the keys.
  const int wideKeys = test::kSanitizer ? 70000 : 700000;
  std::string wide = R"({"Cmd":1,"MessageId":"wide","cTime":"t",)"
                     R"("Msg":{"paytype":1,"je":"7","post_order_no":"WIDE"})";
  wide.reserve(13 << 20);
  for (int i = 0; i < wideKeys; ++i) wide += ",\"key" + std::to_string(i) + "\":\"value\"";
  wide += "}";
  auto sent = Clock::now();
  size_t mark = sim_.LineCount();
  sim_.Send(to + wide);  // a JSON line: delivered again if not acknowledged
  EXPECT_TRUE(sim_.WaitFor(AckOf("wide"), mark, 60s)) << Log("ERR-");
  std::printf(
      "the %d-key notification (%zu bytes) was acknowledged after %lld ms\n", wideKeys, wide.size(),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
  EXPECT_TRUE(keepAlivesGoOn());

  // A raw line break inside a string, and trailing commas: read leniently and announced.
  sim_.Send(to + "!text-hex " +
            BytesToHex(R"({"Cmd":1,"MessageId":"nl","Msg":{"paytype":1,"je":"5","post_order_no":"N)"
                       "\nL\"}}"));
  EXPECT_TRUE(alertFor("N\nL")) << Log("ERR-");
  sim_.Send(
      to + "!text-hex " +
      BytesToHex(
          R"({"Cmd":1,"MessageId":"tc","Msg":{"paytype":2,"je":"6","post_order_no":"TC",},})"));
  EXPECT_TRUE(alertFor("TC"));

  // A payment without "Msg", delivered three times: no announcement, acknowledged from the
  // second delivery on instead of coming back for ever.
  mark = sim_.LineCount();
  const std::string noDetails = R"({"Cmd":1,"MessageId":"nomsg","cTime":"t"})";
  for (int i = 0; i < 3; ++i) sim_.Send(to + noDetails);
  for (int i = 0; i < 2; ++i) {
    size_t at = 0;
    ASSERT_TRUE(sim_.WaitFor(AckOf("nomsg"), mark, 10s, &at));
    mark = at + 1;
  }
  EXPECT_TRUE(sim_.WaitFor(AckOf("nl"), 0, 10s));
  EXPECT_TRUE(sim_.WaitFor(AckOf("tc"), 0, 10s));
  EXPECT_EQ(core->Stop(SIGTERM), 0);
  EXPECT_EQ(Acks("deep"), 0u);
  EXPECT_GE(Acks("nomsg"), 2u);

  std::string errors = Log("ERR-");
  EXPECT_NE(errors.find("not a JSON object=GetTopAddMoneyMessage="), std::string::npos);
  EXPECT_NE(errors.find("payment notification without \"Msg\"=GetTopAddMoneyMessage="),
            std::string::npos);
  size_t alerts = 0;
  for (const Json& line : core->Lines()) alerts += line.contains("alert");
  EXPECT_EQ(alerts, 3u) << "wide, nl and tc";
}

}  // namespace
}  // namespace tavro::test
