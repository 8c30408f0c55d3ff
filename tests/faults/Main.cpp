// The fault suites' test program. Run as "--station-core PORT FOLDER" it is instead the station's
// core without its window: the link thread to the billing server on loopback PORT, the main
// window's notification logic, the sound queue and the message-id store Buff.dat in FOLDER, with
// the main thread pumping the window messages. Each alert the window would show is printed as a
// JSON line {"alert": text}, each payment heard to its end as {"heard": id}. Sounds play on ALSA's
// "default" device when ALSA_CONFIG_PATH is set, else nowhere. SIGTERM ends it the orderly way;
// the tests also SIGKILL it. With a SetConfig.ini in FOLDER it also runs the command server.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "FastLinkTimings.h"
#include "base/Json.h"
#include "base/Logger.h"
#include "base/MainThreadQueue.h"
#include "base/StationSettings.h"
#include "http/CommandServer.h"
#include "link/BillingLink.h"
#include "link/MessageIdStore.h"
#include "station/NotificationHandler.h"
#include "voice/SoundQueue.h"

namespace tavro {
namespace {

std::atomic<bool> stopRequested{false};

class PrintingView : public NotificationView {
 public:
  void ShowAlert(const std::string&, const std::string& text, int) override {
    std::printf("{\"alert\":\"%s\"}\n", JsonAsciiEscape(text).c_str());
    std::fflush(stdout);
  }
  void SetStatus(StationStatus) override {}
  void RunScript(const std::string&) override {}
};

class SilentOutput : public SoundOutput {
 public:
  PlayResult PlayFile(const std::string&) override { return PlayResult::Played; }
};

// The station's store; says on standard output when a payment has been heard to its end, as a
// JSON line {"heard": id}.
class PrintingChecker : public StoreMsgIdChecker {
 public:
  using StoreMsgIdChecker::StoreMsgIdChecker;
  void MarkAnnounced(const std::string& id) override {
    StoreMsgIdChecker::MarkAnnounced(id);
    std::printf("{\"heard\":\"%s\"}\n", JsonAsciiEscape(id).c_str());
    std::fflush(stdout);
  }
};

// The joints between link and handler, as the station makes them.
struct CoreLinks : MsgIdSender {
  void SendMsgId(const std::string& id) override {
    if (link) link->SendMsgId(id);
  }
  BillingLink* link = nullptr;
};

int StationCore(int port, const std::string& folder) {
  ResetGlobalLogger(std::make_shared<Logger>(folder + "log/"));
  struct sigaction sa {};
  sa.sa_handler = [](int) { stopRequested = true; };
  sigaction(SIGTERM, &sa, nullptr);

  MainThreadQueue queue;
  PrintingView view;
  // The store outlives the sound queue, which marks heard payments in it.
  const StationSettings settings = LoadStationSettings(folder);
  // Buff.dat in FOLDER under the station's password.
  MessageIdStore store(settings.storePath, settings.storePassword);
  PrintingChecker checker(store);
  // With ALSA "default" set up by the test, sounds play on it at its pace; otherwise silently.
  std::shared_ptr<SoundOutput> output;
  if (std::getenv("ALSA_CONFIG_PATH") != nullptr) {
    output = std::make_shared<AlsaOutput>();
  } else {
    output = std::make_shared<SilentOutput>();
  }
  NotificationHandler handler(view, queue, std::make_unique<SoundQueue>(folder + "swav/", output));
  CoreLinks links;
  handler.SetMsgIdChecker(&checker);
  handler.SetMsgIdSender(&links);
  handler.AnnounceWaitingPayments();
  // The command server too, when the test gives the folder a SetConfig.ini with its port.
  const bool web = std::filesystem::exists(folder + "SetConfig.ini");
  CashierAccount account;
  std::unique_ptr<CommandServer> server;
  if (web) {
    server = std::make_unique<CommandServer>(0, CommandServer::StationOptions(settings),
                                             ForwardTarget{settings.goodsHost, settings.forwardKey},
                                             account);
  }
  auto link = std::make_unique<BillingLink>(
      &handler,
      [&handler](MemoryStream& s, const FrameHeader& h) {
        std::string_view payload(s.Bytes());
        handler.HandleMessage(h.Msg_Id, payload.substr(s.Position()));
      },
      "127.0.0.1", port, test::FastLinkTimings(), settings.frameKey);
  links.link = link.get();
  link->Start();
  while (!stopRequested) queue.WaitAndDispatch(std::chrono::milliseconds(20));
  // The station's shutdown order: the window first refuses sends, then the link stops.
  handler.BeginDestroy();
  server.reset();
  link->Stop();
  links.link = nullptr;
  link.reset();
  ReleaseGlobalLogger();
  return 0;
}

}  // namespace
}  // namespace tavro

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--station-core") == 0)
    return tavro::StationCore(std::atoi(argv[2]), argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
