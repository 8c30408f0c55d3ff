// tavro-tool link: runs the station's own connection thread against a billing server and prints
// every connection-state change and every received message as one JSON line, until Ctrl-C. It
// acknowledges nothing. Host: --host, or cofin.ini msg/msgurl of the current folder.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "Command.h"
#include "base/Json.h"
#include "base/StationConfig.h"
#include "base/StationSettings.h"
#include "link/BillingLink.h"
#include "link/FrameJson.h"

namespace tavro::tool {
namespace {

std::mutex g_outMutex;

void Print(Json j) {
  std::string line = JsonAsciiDump(j) + "\n";
  std::lock_guard lock(g_outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class PrintState : public ConnectionStateSink {
 public:
  void OnConnectionState(ConnectionState state) override {
    Print({{"event", "state"}, {"state", NumberOf(state)}});
  }
};

int RunLink(const Args& argsIn) {
  Args args = argsIn;
  const std::string folder = UseCurrentFolder();
  LoadCodePage(folder);
  std::string host = TakeOption(args, "--host", "");
  std::string portText = TakeOption(args, "--port", std::to_string(kBillingPort));
  std::string account = TakeOption(args, "--account", "");
  std::string wbidText = TakeOption(args, "--wbid", "");
  if (!args.empty()) throw UsageError("unexpected '" + args[0] + "'");
  if (account.empty() != wbidText.empty()) throw UsageError("--account and --wbid go together");
  int port = 0;
  int32_t wbid = 0;
  try {
    port = std::stoi(portText);
    if (!wbidText.empty()) wbid = std::stoi(wbidText);
  } catch (const std::exception&) {
    throw UsageError("--port and --wbid are numbers");
  }
  if (port <= 0 || port > 65535) throw UsageError("--port must be 1..65535");
  const StationSettings settings = LoadStationSettings(folder);
  if (host.empty()) host = settings.billingHost;

  // Ctrl-C and SIGTERM are taken here only, by sigwait; the link thread inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  Print({{"event", "start"}, {"host", host}, {"port", port}});
  PrintState sink;
  BillingLink link(
      &sink,
      [](MemoryStream& s, const FrameHeader& h) {
        Json j = {{"event", "message"}};
        j.update(DescribeMessage(h, std::string_view(s.Bytes()).substr(s.Position()),
                                 FrameDirection::ToStation));
        Print(j);
      },
      host, port, LinkTimings{}, settings.frameKey);
  link.Start();
  if (!account.empty()) link.SendCashierLogin(account, wbid);
  int sig = 0;
  sigwait(&sigs, &sig);
  link.Stop();
  Print({{"event", "stop"}});
  return 0;
}

const Register reg("link",
                   "link [--host H] [--port P] [--account A --wbid N]   (prints state changes and "
                   "received messages as JSON lines until Ctrl-C)",
                   &RunLink);

}  // namespace
}  // namespace tavro::tool
