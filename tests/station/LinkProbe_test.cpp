// The settings dialog's link test against real servers on loopback: the billing-server simulator,
// a port nobody listens on, a server that takes the connection and never answers, and one that
// answers only what the station sends.
#include "station/LinkProbe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FreePort.h"
#include "SimProcess.h"
#include "base/StationConfig.h"
#include "link/Frame.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening socket on loopback that never accepts: connects succeed, nothing is ever answered.
struct SilentListener {
  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(LinkProbe, AnswersFromTheSimulatorAndSaysWhyOtherwise) {
  test::SimProcess answering;
  test::SimProcess mute(0, {"--no-keepalive"});
  SilentListener silent;
  const int closed = test::FreeLoopbackPort();
  struct Case {
    const char* name;
    std::string host;
    int port;
    LinkProbeOutcome outcome;
    const char* words;
  };
  const Case cases[] = {
      {"simulator", "127.0.0.1", answering.Port(), LinkProbeOutcome::Answered,
       "连接成功，服务器应答正常"},
      {"as msgurl", "http://127.0.0.1", answering.Port(), LinkProbeOutcome::Answered,
       "连接成功，服务器应答正常"},
      {"closed port", "127.0.0.1", closed, LinkProbeOutcome::ConnectFailed, "无法连接：127.0.0.1"},
      {"never accepts", "127.0.0.1", silent.port, LinkProbeOutcome::NoAnswer, "服务器未应答"},
      {"no keep-alive answers", "127.0.0.1", mute.Port(), LinkProbeOutcome::NoAnswer,
       "服务器未应答"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkProbe probe(kDefaultFrameKey);
    auto t0 = Clock::now();
    LinkProbeResult r = probe.Run(c.host, c.port, 1500ms);
    auto took = Clock::now() - t0;
    EXPECT_EQ(r.outcome, c.outcome) << r.text;
    EXPECT_NE(r.text.find(c.words), std::string::npos) << r.text;
    EXPECT_LT(took, 5s) << "bounded by its deadline";
  }
  // The simulator saw what a station sends: its login, then a keep-alive.
  EXPECT_TRUE(answering.WaitFor(test::IsFrame(MsgStationLogin)));
  EXPECT_TRUE(answering.WaitFor(test::IsFrame(MsgKeepAlive)));
}

TEST(LinkProbe, AServerOfAnotherKeyIsNotTakenForOurs) {
  test::SimProcess sim;
  LinkProbe probe("another key 1234");
  LinkProbeResult r = probe.Run("127.0.0.1", sim.Port(), 1500ms);
  EXPECT_NE(r.outcome, LinkProbeOutcome::Answered) << r.text;
}

TEST(LinkProbe, CancelEndsAWaitAtOnce) {
  SilentListener silent;
  LinkProbe probe(kDefaultFrameKey);
  LinkProbeResult r;
  std::thread t([&] { r = probe.Run("127.0.0.1", silent.port, 20s); });
  std::this_thread::sleep_for(200ms);
  auto t0 = Clock::now();
  probe.Cancel();
  t.join();
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(r.outcome, LinkProbeOutcome::Cancelled);
}

}  // namespace
}  // namespace tavro
