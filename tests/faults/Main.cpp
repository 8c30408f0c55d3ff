// The fault suites' test program. Run as "--station-core PORT FOLDER" it is instead the station's
// core without its window: the link thread to the billing server on loopback PORT, the main
// window's notification logic, the sound queue and the message-id store Buff.dat in FOLDER, with
// the main thread pumping the window messages. Each alert the window would show is printed as a
// JSON line {"alert": text}. SIGTERM ends it the orderly way; the tests also SIGKILL it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/MainThread.h"
#include "app/ULogger.h"
#include "app/uMainFrm.h"
#include "base/ExeFolder.h"
#include "base/Json.h"
#include "link/UTcpClient.h"
#include "link/uDataModule.h"
#include "voice/PlaySound.h"

namespace tavro {
namespace {

std::atomic<bool> stopRequested{false};

class PrintingView : public TMainFrmView {
 public:
  void ShowAlert(const std::string&, const std::string& text, int) override {
    std::printf("{\"alert\":\"%s\"}\n", JsonAsciiEscape(text).c_str());
    std::fflush(stdout);
  }
  void SetStatusLabel(const std::string&) override {}
  void RunScript(const std::string&) override {}
};

class SilentOutput : public TSoundOutput {
 public:
  bool PlayFile(const std::string&) override { return true; }
};

// The joints between link, handler and store, as the station makes them.
struct CoreLinks : IConStateSink, TMsgIdSender, TMsgIdChecker {
  explicit CoreLinks(TMainFrm& frm) : mainFrm(frm) {}
  void PostConState(int state) override { mainFrm.PostConState(state); }
  void SendMsgId(const std::string& id) override {
    if (link) link->SendMsgId(id);
  }
  bool CheckMsgId(const std::string& id, const std::string& msg) override {
    return store->CheckMsgId(id, msg);
  }
  void ForgetMsgId(const std::string& id) override { store->ForgetMsgId(id); }
  TMainFrm& mainFrm;
  TClientSocketThread* link = nullptr;
  TDataModuleSqlLite* store = nullptr;
};

int StationCore(int port, const std::string& folder) {
  OverrideExeFolder(folder);
  ResetGlobalLogger(std::make_shared<TIocpLogger>(folder + "log/"));
  struct sigaction sa {};
  sa.sa_handler = [](int) { stopRequested = true; };
  sigaction(SIGTERM, &sa, nullptr);

  TMainThreadQueue queue;
  PrintingView view;
  TMainFrm frm(view, queue,
               std::make_unique<TPlaySound>(folder + "swav/", std::make_shared<SilentOutput>()));
  CoreLinks links(frm);
  TDataModuleSqlLite store;  // Buff.dat in FOLDER under the station's password
  links.store = &store;
  frm.SetMsgIdChecker(&links);
  frm.SetMsgIdSender(&links);
  TLinkTimings t;
  t.keepAliveMs = 300;
  t.deadLinkMs = 3000;
  t.reconnectPauseMs = 200;
  t.connectTimeoutMs = 1000;
  t.readTimeoutMs = 3000;
  auto link = std::make_unique<TClientSocketThread>(&links, "127.0.0.1", port, t);
  links.link = link.get();
  link->SetOnEventReadData([&frm](TMemoryStream& s, const THeadPackClient& h) {
    std::string_view payload(s.Bytes());
    frm.RevcTopMessage(h.Msg_Id, payload.substr(s.Position()));
  });
  while (!stopRequested) queue.WaitAndDispatch(std::chrono::milliseconds(20));
  // The station's shutdown order: the window first refuses sends, then the link stops.
  frm.BeginDestroy();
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
