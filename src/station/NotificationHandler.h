// Notification handling: what the station does with the billing server's notifications and
// with changes of the connection state. It runs without a display: the window itself is reached
// through NotificationView, the main thread through a MainThreadDispatcher.
//
// Threads: HandleMessage, HandleNotification and OnConnectionState run on the link thread;
// ApplyConnectionState, ShowPaymentAlert and ShowOrderAlert run on the main thread, reached through
// the dispatcher: the connection state is a Post, a payment or order alert a Send that waits until
// the main thread has shown it.
//
// Shutdown: BeginDestroy (the station calls it before it stops the link thread) shuts the
// dispatcher down, so a Send the link thread waits in, or makes later, returns false at once; the
// payment is then left unacknowledged and recorded as new again, and the billing server delivers
// it at the next start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "base/MainThreadQueue.h"
#include "link/BillingLink.h"
#include "link/Frame.h"
#include "station/MsgIdChecker.h"
#include "station/NotificationView.h"
#include "voice/SoundQueue.h"

namespace tavro {

constexpr const char* kAlertCaption = "Orvane提示";
constexpr int kAlertImageIndex = 8;

class NotificationHandler : public ConnectionStateSink {
 public:
  // `playSound` is owned; the view and the dispatcher must outlive this object.
  NotificationHandler(NotificationView& view, MainThreadDispatcher& mainThread,
                      std::unique_ptr<SoundQueue> playSound);
  ~NotificationHandler() override;
  NotificationHandler(const NotificationHandler&) = delete;
  NotificationHandler& operator=(const NotificationHandler&) = delete;

  // The link's message-id store and acknowledgement path; set before the link starts.
  void SetMsgIdChecker(MsgIdChecker* checker) { msgIdChecker_ = checker; }
  void SetMsgIdSender(MsgIdSender* sender) { msgIdSender_ = sender; }

  // Link thread: one received message; `payload` is the plaintext after the 24-byte header.
  void HandleMessage(uint32_t msgId, std::string_view payload);
  // The same as the connection thread's handler (MessageHandler): the stream is positioned just
  // after the header.
  void HandleMessage(MemoryStream& stream, const FrameHeader& pack);
  // Link thread: one MsgNotify payload (a length-prefixed notification text in the code page).
  void HandleNotification(std::string_view payload);
  // Any thread: the connection state changed; posts ApplyConnectionState.
  void OnConnectionState(int state) override;
  // Main thread, at start-up before the link starts: the payments recorded but not announced
  // when the station last stopped (killed, crashed, power cut) are announced now, alert and
  // voice, oldest first, and marked announced once heard.
  void AnnounceWaitingPayments();

  // Main thread: the connection state (0 or 1) to the status label and the page.
  void ApplyConnectionState(int state);
  // Main thread: a payment's alert text (UTF-8) in an alert.
  void ShowPaymentAlert(const std::string& text);
  // Main thread: a goods order (the notification's JSON text): its alert and voice, and the page
  // asked to update its sales list.
  void ShowOrderAlert(const std::string& text);
  // Each of the three logs what it throws ("...=TMainFrm.WndProc=") and returns.

  // Main thread, at shutdown before the link thread is stopped: a send the link thread is waiting
  // in, or makes later, returns at once instead of waiting for a main thread that no longer
  // dispatches.
  void BeginDestroy();

  // Main thread: tells the page the current connection state again (a page that has just loaded
  // again knows nothing of it).
  void RepeatConState() { ShowConState(conState_); }

  int ConState() const { return conState_.load(); }
  SoundQueue& PlaySound() { return *playSound_; }

 private:
  void PaymentReceived(const std::string& text, const Json& json);
  void AnnouncePayment(const std::string& id, const std::string& text, const Json& json);
  // Link thread: runs `show` with the text on the main thread and waits; false when the
  // dispatcher is shut down first.
  bool SendAlert(void (NotificationHandler::*show)(const std::string&), const std::string& text);
  void ShowConState(int n);
  void ShowOrderAlertUnguarded(const std::string& text);

  NotificationView& view_;
  MainThreadDispatcher& mainThread_;
  std::atomic<int> conState_{0};
  std::unique_ptr<SoundQueue> playSound_;
  MsgIdChecker* msgIdChecker_ = nullptr;
  MsgIdSender* msgIdSender_ = nullptr;
};

}  // namespace tavro
