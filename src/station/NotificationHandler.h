// Notification handling: what the station does with the billing server's notifications and
// with changes of the connection state. It runs without a display: the window itself is reached
// through NotificationView, the main thread through a MainThreadDispatcher.
//
// Threads: HandleMessage, HandleNotification and OnConnectionState run on the link thread;
// ApplyConnectionState, ShowPaymentAlert and ShowOrderAlert run on the main thread, reached through
// the dispatcher: the connection state is a Post, a payment or order alert a Send that waits until
// the main thread has shown it, or until the link thread is told to stop (the link restarted with
// new settings while the main thread joins it): the alert then still shows, a moment later.
// The voice's health is told on the player thread and posted to the main thread.
//
// Shutdown: BeginDestroy (the station calls it before it stops the link thread) shuts the
// dispatcher down, so a Send the link thread waits in, or makes later, returns false at once; the
// payment is then left unacknowledged and recorded as new again, and the billing server delivers
// it at the next start.
//
// A payment is heard or given up, never announced for ever: its announcement is retried while the
// station runs (once the voice works again) and at the next starts, and given up after
// kGiveUpTries runs or kGiveUpAfter since it arrived. A payment the store cannot record (full disk,
// folder not writable) is still heard once in this run and left unacknowledged, so the server
// delivers it again until the store records it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
// Runs of the station that may queue one payment's announcement, and the time after its arrival,
// before it is given up.
constexpr int kGiveUpTries = 3;
constexpr std::chrono::hours kGiveUpAfter{24};
// Payments heard in this run but not recorded (the store failing), remembered so that their
// deliveries again are not heard twice.
constexpr size_t kUnrecordedCapacity = 10000;
// Lines the late-announcement alert lists at most.
constexpr size_t kCatchUpAlertLines = 30;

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

  // Link thread: one received message; `payload` is the plaintext after the 24-byte header. A wait
  // for the main thread ends when `stop` (the link thread's) is requested.
  void HandleMessage(uint32_t msgId, std::string_view payload, std::stop_token stop = {});
  // The same as the connection thread's handler (MessageHandler): the stream is positioned just
  // after the header.
  void HandleMessage(MemoryStream& stream, const FrameHeader& pack);
  // Link thread: one MsgNotify payload (a length-prefixed notification text in the code page).
  void HandleNotification(std::string_view payload, std::stop_token stop = {});
  // Any thread: the connection state changed; posts ApplyConnectionState.
  void OnConnectionState(ConnectionState state) override;
  // Any thread: why the link failed last; posted on to the view.
  void OnLinkFailure(const std::string& text) override;
  // Main thread, at start-up before the link starts: the payments recorded but not announced
  // when the station last stopped (killed, crashed, power cut, no sound device) are announced
  // now, in one alert of their own ("补报 N 笔未播报的收款") and by voice, oldest first, and marked
  // announced once heard; those tried at kGiveUpTries runs or older than kGiveUpAfter are given up.
  void AnnounceWaitingPayments();
  // Main thread, at start-up: the store could not be opened (logged by the store).
  void StoreOpenFailed(const std::string& why);

  // Main thread: the connection state to the station's status and the page.
  void ApplyConnectionState(ConnectionState state);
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

  ConnectionState ConState() const { return conState_.load(); }
  bool StoreFailing() const { return storeFailing_.load(); }
  SoundQueue& PlaySound() { return *playSound_; }

 private:
  void PaymentReceived(const std::string& text, const Json& json, std::stop_token stop);
  // Queues the voice and shows the alert. `recorded`: the store holds the payment, and is told
  // when it has been heard or given up.
  void AnnouncePayment(const std::string& id, const std::string& text, const Json& json,
                       std::stop_token stop, bool recorded, int64_t arrived);
  // Queues a recorded payment's voice: marked announced once heard, given up kGiveUpAfter after
  // `arrived` while its voice keeps failing.
  void QueueRecordedVoice(const std::string& id, const std::string& text,
                          std::vector<std::string> voice, int64_t arrived);
  // Link thread: the store could not record a payment: heard once in this run, not acknowledged.
  void PaymentNotRecorded(const std::string& id, const std::string& text, const Json& json,
                          const StoreError& error, std::stop_token stop);
  // Link thread: runs `show` with the text on the main thread and waits; false when the
  // dispatcher is shut down first.
  bool SendAlert(void (NotificationHandler::*show)(const std::string&), const std::string& text,
                 std::stop_token stop);
  void ShowConState(ConnectionState state);
  void ShowStatus();
  void ShowOrderAlertUnguarded(const std::string& text);
  // Any thread: the store works again or fails; tells the cashier at a change.
  void StoreWorks();
  void StoreFails(const std::string& why, bool diskFull);
  // Player thread: the voice stopped or works again.
  void VoiceHealth(bool working, const std::string& reason);

  NotificationView& view_;
  MainThreadDispatcher& mainThread_;
  std::atomic<ConnectionState> conState_{ConnectionState::Disconnected};
  std::unique_ptr<SoundQueue> playSound_;
  MsgIdChecker* msgIdChecker_ = nullptr;
  MsgIdSender* msgIdSender_ = nullptr;
  std::atomic<bool> storeFailing_{false};
  std::mutex storeMutex_;  // the store's health and what it could not record
  bool diskFullShown_ = false;
  std::set<std::string> unrecorded_;  // heard in this run, not recorded
  size_t unrecordedDropped_ = 0;
  std::atomic<uint64_t> notificationsCut_{0};  // with a field or text past its bound
  uint64_t namesCut_ = 0;                      // main thread
};

}  // namespace tavro
