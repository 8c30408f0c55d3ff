// The connection thread of the billing-server link. One BillingLink owns the one TCP
// connection to the billing server: it connects, logs the station in, repeats the account login
// after every reconnect, sends a keep-alive every 5 s, drops a connection whose keep-alives go
// unanswered for 30 s, reconnects without end on the back-off schedule (at once after a connection
// ended, then 1, 2, 4 … 30 s, back to the start only after a connection that lived a minute with a
// keep-alive answered), sends the frames other threads queue, and hands every received message to
// the OnEventReadData handler on its own thread. An outage is logged once, with its reason, and so
// is its end (the first keep-alive answered), with how long it lasted and how many tries it took.
//
// Ownership and threads:
//   - Created and destroyed on the main thread by its owner (the station). The received-message
//     handler and the state sink are given to the constructor; Start() then starts the link
//     thread, once whatever they use is in place (the handler acknowledges payments through this
//     link), so no message and no state change can arrive before their receivers.
//   - The handler runs on the link thread and the link waits for it. A handler may wait for the
//     main thread (the payment alert is a MainThreadDispatcher::Send). Shutdown order, as the
//     station follows it: first the main-thread dispatcher is shut down
//     (NotificationHandler::BeginDestroy), which makes a send the handler waits in, or makes later,
//     return at once without running; then Stop() ends the link thread. A handler that waits on
//     anything else must end its wait by StopToken(), which Stop() requests first.
//   - Stop() requests the stop, ends every socket wait and pause, and joins; the main thread,
//     which calls it, dispatches nothing meanwhile.
//   - SendCashierLogin, SendMsgId and the other sends may be called from any thread (the
//     handler calls SendMsgId on the link thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/Backoff.h"
#include "base/ConnectionState.h"
#include "base/StationConfig.h"
#include "base/WorkerThread.h"
#include "link/Frame.h"
#include "link/SendQueue.h"
#include "link/TcpClient.h"

namespace tavro {

// TCP port of the billing server.
constexpr int kBillingPort = 8885;
constexpr size_t kSendQueueCapacity = 2000;

// Receiver of the connection state: the station's notification
// handling. OnConnectionState is called on the link thread at every change, also when the state
// repeats, and must return at once (it posts the state onto the main thread). It may be called
// until Stop() has returned.
class ConnectionStateSink {
 public:
  virtual ~ConnectionStateSink() = default;
  virtual void OnConnectionState(ConnectionState state) = 0;
  // Why the last try to reach the server failed, or why the connection ended ("无法连接计费服务器
  // host:port（reason）"), at every failure of an outage; same thread and rules as above.
  virtual void OnLinkFailure(const std::string& text) { (void)text; }
};

// Handler of every received message except keep-alive answers: stream holds the deciphered
// plaintext (code-page bytes) positioned just after the 24-byte header; pack is that header.
// Runs on the link thread; errors it throws are logged ("...=TClientSocketThread.ReadData=") and
// the connection goes on.
using MessageHandler = std::function<void(MemoryStream& stream, const FrameHeader& pack)>;

// The link's timings. The defaults are the station's; tests shorten them.
struct LinkTimings {
  uint32_t keepAliveMs = 5000;       // a keep-alive is queued when the last is older than this
  uint32_t deadLinkMs = 30000;       // no answered keep-alive for longer: drop the connection
  uint32_t reconnectPauseMs = 3000;  // least pause after a failed connect
  // Pauses before reconnecting, growing through an outage; the first after a connection ended.
  BackoffSchedule reconnect{};
  // A connection that lived this long with a keep-alive answered ends an outage's back-off.
  uint32_t healthyAfterMs = 60000;
  uint32_t connectTimeoutMs = 3000;
  uint32_t closePauseMs = 100;       // pause after a connection ended without an error
  uint32_t readTimeoutMs = 30000;    // each wait for data inside one frame
  uint32_t frameDeadlineMs = 30000;  // a whole frame, from its first byte
  uint32_t sendTimeoutMs = 10000;
  // Each pass waits for data at most this long (and for nothing else when waitOnEvents is off).
  uint32_t readyWaitMs = 100;
  // Fixed sleep at the end of every pass when waitOnEvents is off.
  uint32_t passSleepMs = 100;
  // On: a pass wakes as soon as a frame is queued, data arrives, or a keep-alive or the dead-link
  // test falls due, and does not sleep. Off: the plain loop, 100 ms readiness wait + 100 ms sleep.
  // What the server sees is the same either way: one frame sent per pass, frames in queue order,
  // keep-alives every keepAliveMs, the dead-link and reconnect rules.
  bool waitOnEvents = true;
};

class BillingLink {
 public:
  // `stateSink` receives the connection state and `onMessage` every received message (either may
  // be null: ignored); `host` is a host name or dotted IPv4 address; `frameKey` ciphers the frames
  // both ways. Nothing runs until Start().
  BillingLink(ConnectionStateSink* stateSink, MessageHandler onMessage, std::string host, int port,
              LinkTimings timings = {}, std::string frameKey = kDefaultFrameKey);
  // Starts the link thread; once. Call from the owner's thread.
  void Start();
  // Stop(), then releases the client and the queue. Frames still queued are dropped unsent.
  ~BillingLink();
  BillingLink(const BillingLink&) = delete;
  BillingLink& operator=(const BillingLink&) = delete;

  // Ends the link thread and waits for it: requests the stop (which ends a handler's wait on
  // StopToken), ends every socket wait and pause at once, and joins. Returns within the time the
  // handler needs to notice the stop. Idempotent; call from the owner's thread, never the link's.
  void Stop();
  std::stop_token StopToken() const { return stop_.get_token(); }
  bool Terminated() const { return stop_.stop_requested(); }

  // Builds one frame from the header and the payload and queues it (dropped while not connected).
  // Errors are logged ("...=AddSendCmd=") and the message is dropped.
  void QueueFrame(const FrameHeader& hPack, std::string_view send = {});
  // Stores account (UTF-8) and wbid, repeated after every reconnect when the account is not empty
  // and the wbid not 0; then queues the account login.
  void SendCashierLogin(const std::string& acc, int32_t wbid);
  // Acknowledges a payment notification: MsgNotify carrying the message id (UTF-8; sent in the
  // code page). Sends nothing when the link is down, then or later.
  void SendMsgId(const std::string& msgId);
  // Test upload of one local file's raw bytes (MsgTestFile). Throws when the file cannot be read.
  void SendTestFile(const std::string& path);

  ConnectionState ConState() const { return conState_.load(); }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  void RunLoop();
  bool Pass();          // one pass; false to leave the connection
  bool ReceiveFrame();  // false for a broken frame
  void ReadData(std::string plain);
  void OpenConnection();
  void ConnectState(ConnectionState state);
  void QueueSendBuff(std::string frame);
  void SendBuff(const char* p, size_t size);
  void SendStationLogin();
  void SendAccountLogin(const std::string& acc, int32_t wbid);
  void SendKeepAlive();
  // One log entry when an outage starts (a connect failed, or a connection ended), one when a
  // connection is confirmed again (its first keep-alive answered). `logged`: the reason has an
  // entry of its own already.
  // `what`: the failure, told to the state sink every time.
  void NoteOutage(const std::string& what, bool logged = false);
  void NoteConfirmed();
  // The pause before the next connect.
  void PauseBeforeReconnect(uint32_t least);
  bool OnLinkThread() const { return std::this_thread::get_id() == threadId_.load(); }

  ConnectionStateSink* stateSink_;
  std::string host_;
  int port_;
  LinkTimings timings_;
  std::string key_;

  SendQueue sendQueue_{kSendQueueCapacity};
  TcpClient socket_;
  WakeEvent wake_;   // a frame was queued
  WakeEvent pause_;  // ends the pauses at shutdown
  std::stop_source stop_;

  std::mutex stateMutex_;  // a state change and a push never interleave
  std::atomic<ConnectionState> conState_{ConnectionState::Disconnected};
  uint32_t keepAliveAnswered_ = 0;
  uint32_t keepAliveSent_ = 0;
  int32_t keepAliveCounter_ = 0;
  // After a handling long enough to hold back a keep-alive, the server is given the whole
  // dead-link time from its end (tick count): it could not answer requests that were never sent.
  // The grace ends with the first answer to a request sent after it.
  bool graceActive_ = false;
  uint32_t listeningSince_ = 0;
  bool InGrace(uint32_t now) const;

  // The outage under way (link thread only): since when, and how many tries failed; the back-off.
  bool outage_ = false;
  std::chrono::steady_clock::time_point outageSince_;
  int failedTries_ = 0;
  Backoff backoff_;
  // The connection under way: when it was made, whether a keep-alive was answered on it, and why
  // it ended when Pass() gives up on it.
  std::chrono::steady_clock::time_point connectedAt_;
  bool confirmed_ = false;
  std::string endReason_;
  bool endLogged_ = false;

  const MessageHandler onMessage_;
  std::mutex accMutex_;  // the account pair, and a connect against a concurrent SendCashierLogin
  std::string acc_;
  int32_t wbid_ = 0;

  std::atomic<std::thread::id> threadId_{};
  WorkerThread thread_;
};

}  // namespace tavro
