// The billing server's notifications as the main window's logic takes them: any bytes as a
// MsgNotify payload (a length-prefixed text in the code page). The window and the message-id store
// are recorders, the sound queue is real (its output only counts files), the main thread is this
// one, so a payment alert runs within the call.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/MainThreadQueue.h"
#include "station/NotificationHandler.h"

namespace {

using namespace tavro;

class CountingOutput : public SoundOutput {
 public:
  PlayResult PlayFile(const std::string&) override { return PlayResult::Played; }
};

class RecordingView : public NotificationView {
 public:
  void ShowAlert(const std::string&, const std::string& text, int) override {
    alerts.push_back(text);
  }
  void SetStatus(StationStatus) override {}
  void RunScript(const std::string&) override {}
  std::vector<std::string> alerts;
};

class CountingSender : public MsgIdSender {
 public:
  void SendMsgId(const std::string&) override { ++acks; }
  size_t acks = 0;
};

struct Station {
  Station() {
    auto logger = std::make_shared<Logger>("/tmp/tavro-fuzz-log-" + std::to_string(getpid()) + "/");
    logger->SetFilters(0);  // formatting still runs; nothing reaches the disk
    ResetGlobalLogger(logger);
    handler = std::make_unique<NotificationHandler>(
        view, mainThread,
        std::make_unique<SoundQueue>("/nonexistent-sounds/", std::make_shared<CountingOutput>()));
    handler->SetMsgIdChecker(&store);
    handler->SetMsgIdSender(&sender);
  }
  MainThreadQueue mainThread;
  RecordingView view;
  MemoryMsgIdChecker store;
  CountingSender sender;
  std::unique_ptr<NotificationHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Station* station = new Station;  // lives until exit: the fuzzer never returns normally
  if (station->store.Size() > 10000) station->store.Clear();
  size_t alerts = station->view.alerts.size();
  size_t acks = station->sender.acks;
  station->handler->HandleMessage(MsgNotify,
                                  std::string_view(reinterpret_cast<const char*>(data), size));
  // One delivery: at most one alert and at most one acknowledgement.
  if (station->view.alerts.size() > alerts + 1 || station->sender.acks > acks + 1) __builtin_trap();
  // The amount is read aloud on the player thread: wait, so a fault there belongs to this input.
  if (!station->handler->PlaySound().WaitIdle(std::chrono::seconds(5))) __builtin_trap();
  return 0;
}
