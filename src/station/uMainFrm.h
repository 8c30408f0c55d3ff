// The main window's logic: what the station does with the billing server's notifications and
// with changes of the connection state. It runs without a display: the window itself is reached
// through TMainFrmView, the main thread through a TMainThreadDispatcher.
//
// Threads: RevcTopMessage, GetTopAddMoneyMessage and OnConnectionState run on the link thread;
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
#include "base/MainThread.h"
#include "link/UTcpClient.h"
#include "link/UTopComm.h"
#include "station/MainFrmView.h"
#include "station/NotifyLinks.h"
#include "voice/PlaySound.h"

namespace tavro {

constexpr const char* kAlertCaption = "Orvane提示";
constexpr int kAlertImageIndex = 8;

class TMainFrm : public ConnectionStateSink {
 public:
  // `playSound` is owned; the view and the dispatcher must outlive this object.
  TMainFrm(TMainFrmView& view, TMainThreadDispatcher& mainThread,
           std::unique_ptr<TPlaySound> playSound);
  ~TMainFrm() override;
  TMainFrm(const TMainFrm&) = delete;
  TMainFrm& operator=(const TMainFrm&) = delete;

  // The link's message-id store and acknowledgement path; set before the link starts.
  void SetMsgIdChecker(TMsgIdChecker* checker) { FMsgIdChecker = checker; }
  void SetMsgIdSender(TMsgIdSender* sender) { FMsgIdSender = sender; }

  // Link thread: one received message; `aPayload` is the plaintext after the 24-byte header.
  void RevcTopMessage(uint32_t aMsgId, std::string_view aPayload);
  // The same as the connection thread's handler (TEventReadData): the stream is positioned just
  // after the header.
  void RevcTopMessage(TMemoryStream& aStream, const THeadPackClient& aPack);
  // Link thread: one MsgNotify payload (a length-prefixed notification text in the code page).
  void GetTopAddMoneyMessage(std::string_view aPayload);
  // Any thread: the connection state changed; posts ApplyConnectionState.
  void OnConnectionState(int aState) override;
  // Main thread, at start-up before the link starts: the payments recorded but not announced
  // when the station last stopped (killed, crashed, power cut) are announced now, alert and
  // voice, oldest first, and marked announced once heard.
  void AnnounceWaitingPayments();

  // Main thread: the connection state (0 or 1) to the status label and the page.
  void ApplyConnectionState(int aState);
  // Main thread: a payment's alert text (UTF-8) in an alert.
  void ShowPaymentAlert(const std::string& aText);
  // Main thread: a goods order (the notification's JSON text): its alert and voice, and the page
  // asked to update its sales list.
  void ShowOrderAlert(const std::string& aText);
  // Each of the three logs what it throws ("...=TMainFrm.WndProc=") and returns.

  // Main thread, at shutdown before the link thread is stopped: a send the link thread is waiting
  // in, or makes later, returns at once instead of waiting for a main thread that no longer
  // dispatches.
  void BeginDestroy();

  // Main thread: tells the page the current connection state again (a page that has just loaded
  // again knows nothing of it).
  void RepeatConState() { ShowConState(FConState); }

  int ConState() const { return FConState.load(); }
  TPlaySound& PlaySound() { return *FPlaySound; }

 private:
  void PaymentReceived(const std::string& aText, const Json& aJson);
  void AnnouncePayment(const std::string& aId, const std::string& aText, const Json& aJson);
  // Link thread: runs `show` with the text on the main thread and waits; false when the
  // dispatcher is shut down first.
  bool SendAlert(void (TMainFrm::*show)(const std::string&), const std::string& aText);
  void ShowConState(int n);
  void ShowOrderAlertUnguarded(const std::string& aText);

  TMainFrmView& FView;
  TMainThreadDispatcher& FMainThread;
  std::atomic<int> FConState{0};
  std::unique_ptr<TPlaySound> FPlaySound;
  TMsgIdChecker* FMsgIdChecker = nullptr;
  TMsgIdSender* FMsgIdSender = nullptr;
};

}  // namespace tavro
