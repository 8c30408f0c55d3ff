// The main window's logic: what the station does with the billing server's notifications and
// with changes of the connection state. It runs without a display: the window itself is reached
// through TMainFrmView, the main thread through a TMainThreadDispatcher.
//
// Threads: RevcTopMessage, GetTopAddMoneyMessage and PostConState run on the link thread; WndProc
// and everything it calls run on the main thread. A payment alert is a synchronous send from the
// link thread (WM_TOPMESSAGE); the connection state is a post (WM_CONSTATE).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "base/MainThread.h"
#include "base/WindowMessages.h"
#include "link/UTopComm.h"
#include "station/MainFrmView.h"
#include "station/NotifyLinks.h"
#include "voice/PlaySound.h"

namespace tavro {

constexpr const char* kAlertCaption = "Orvane提示";
constexpr int kAlertImageIndex = 8;

class TMainFrm {
 public:
  // `playSound` is owned; the view and the dispatcher must outlive this object.
  TMainFrm(TMainFrmView& view, TMainThreadDispatcher& mainThread,
           std::unique_ptr<TPlaySound> playSound);
  ~TMainFrm();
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
  // Any thread: the connection state changed (posts WM_CONSTATE).
  void PostConState(int aState);
  // Main thread, at start-up before the link starts: the payments recorded but not announced
  // when the station last stopped (killed, crashed, power cut) are announced now, alert and
  // voice, oldest first, and marked announced once heard.
  void AnnounceWaitingPayments();

  // Main thread: the window messages WM_CONSTATE and WM_TOPMESSAGE. For WM_TOPMESSAGE, wParam is
  // the address of a zero-terminated text that is valid during the call only. Returns false for
  // any other message, which the window handles itself.
  bool WndProc(uint32_t aMsg, uintptr_t wParam, intptr_t lParam);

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
  bool SendTopMessage(const std::string& aText, intptr_t lParam);
  void ShowConState(int n);
  void ShowPayAlert(const std::string& aText);
  void ShowOrderAlert(const std::string& aText);

  TMainFrmView& FView;
  TMainThreadDispatcher& FMainThread;
  std::atomic<int> FConState{0};
  std::unique_ptr<TPlaySound> FPlaySound;
  TMsgIdChecker* FMsgIdChecker = nullptr;
  TMsgIdSender* FMsgIdSender = nullptr;
};

}  // namespace tavro
