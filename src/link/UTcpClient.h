// The connection thread of the billing-server link. One TClientSocketThread owns the one TCP
// connection to the billing server: it connects, logs the station in, repeats the account login
// after every reconnect, sends a keep-alive every 5 s, drops a connection whose keep-alives go
// unanswered for 30 s, reconnects without end, sends the frames other threads queue, and hands
// every received message to the OnEventReadData handler on its own thread.
//
// Ownership and threads:
//   - Created and destroyed on the main thread (StartClientSocket / StopClientSocket keep the one
//     instance in ClientSocketThread). The link thread starts in the constructor.
//   - The handler runs on the link thread and the link waits for it. A handler that waits for the
//     main thread (a synchronous alert) MUST make that wait interruptible by StopToken():
//
//         std::condition_variable_any cv;  // notified by the main thread when done
//         std::unique_lock lock(m);
//         cv.wait(lock, ClientSocketThread->StopToken(), [&] { return done; });
//         // false/returns early when the station is shutting down: give up the alert.
//
//     Stop() (and the destructor) request that stop first, so it returns promptly even while the
//     main thread, which is the one calling Stop(), no longer dispatches messages.
//   - SendWbAcc may be called from any thread; SendMsgId and the rest of the sends from any thread
//     too (the handler calls SendMsgId on the link thread).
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

#include "link/SendQueue.h"
#include "link/TcpClient.h"
#include "link/UTopComm.h"

namespace tavro {

// TCP port of the billing server.
constexpr int kBillingPort = 8885;
constexpr size_t kSendQueueCapacity = 2000;

// Receiver of the connection state (0 not connected, 1 connected): the main window. PostConState
// is called on the link thread at every change, also when the state repeats, and must return at
// once (a post onto the main thread, WM_CONSTATE). It may be called until Stop() has returned.
class IConStateSink {
 public:
  virtual ~IConStateSink() = default;
  virtual void PostConState(int state) = 0;
};

// Handler of every received message except keep-alive answers: aStream holds the deciphered
// plaintext (code-page bytes) positioned just after the 24-byte header; aPack is that header.
// Runs on the link thread; errors it throws are logged ("...=TClientSocketThread.ReadData=") and
// the connection goes on.
using TEventReadData = std::function<void(TMemoryStream& aStream, const THeadPackClient& aPack)>;

// The link's timings. The defaults are the station's; tests shorten them.
struct TLinkTimings {
  uint32_t keepAliveMs = 5000;       // a keep-alive is queued when the last is older than this
  uint32_t deadLinkMs = 30000;       // no answered keep-alive for longer: drop the connection
  uint32_t reconnectPauseMs = 3000;  // pause after a failed connect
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

class TClientSocketThread {
 public:
  // Starts the link thread at once. `aMainHanld` receives the connection state (may be null);
  // `aHost` is a host name or dotted IPv4 address. The frame key is read from the settings here.
  TClientSocketThread(IConStateSink* aMainHanld, std::string aHost, int aPort,
                      TLinkTimings timings = {});
  // Stop(), then releases the client and the queue. Frames still queued are dropped unsent.
  ~TClientSocketThread();
  TClientSocketThread(const TClientSocketThread&) = delete;
  TClientSocketThread& operator=(const TClientSocketThread&) = delete;

  // Ends the link thread and waits for it: requests the stop (which ends a handler's wait on
  // StopToken), ends every socket wait and pause at once, and joins. Returns within the time the
  // handler needs to notice the stop. Idempotent; call from the owner's thread, never the link's.
  void Stop();
  std::stop_token StopToken() const { return stop_.get_token(); }
  bool Terminated() const { return stop_.stop_requested(); }

  // The handler for received messages; set it right after construction (a message received
  // before that is dropped).
  void SetOnEventReadData(TEventReadData handler);

  // Builds one frame from the header and the payload and queues it (dropped while not connected).
  // Errors are logged ("...=AddSendCmd=") and the message is dropped.
  void AddSendCmd(const THeadPackClient& hPack, std::string_view aSend = {});
  // Stores account (UTF-8) and wbid, repeated after every reconnect when the account is not empty
  // and the wbid not 0; then queues the account login.
  void SendWbAcc(const std::string& aAcc, int32_t aWbid);
  // Acknowledges a payment notification: MsgNotify carrying the message id (UTF-8; sent in the
  // code page). Sends nothing when the link is down, then or later.
  void SendMsgId(const std::string& aMsgId);
  // Test upload of one local file's raw bytes (MsgTestFile). Throws when the file cannot be read.
  void SendCheShiFile(const std::string& path);

  // 0 not connected, 1 connected.
  int ConState() const { return FConState.load(); }
  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }

 private:
  void Execute();
  bool Pass();          // one pass; false to leave the connection
  bool ReceiveFrame();  // false for a broken frame
  void ReadData(std::string plain);
  void OpenConnection();
  void ConnectState(int aState);
  void QueueSendBuff(std::string frame);
  void SendBuff(const char* aP, size_t aSize);
  void SendStationLogin();
  void SendAccountLogin(const std::string& aAcc, int32_t aWbid);
  void SendKeepAlive();
  // One log entry when connecting starts to fail, one when a connect succeeds again.
  void NoteConnectFailed(const std::string& why);
  void NoteConnected();
  bool OnLinkThread() const { return std::this_thread::get_id() == threadId_.load(); }

  IConStateSink* FMainHanld;
  std::string FHost;
  int FPort;
  TLinkTimings timings_;
  std::string key_;

  TSendQueue FCmdList{kSendQueueCapacity};
  TTcpClient FClientSocket;
  TWakeEvent wake_;   // a frame was queued
  TWakeEvent pause_;  // ends the pauses at shutdown
  std::stop_source stop_;

  std::mutex stateMutex_;  // a state change and a push never interleave
  std::atomic<int> FConState{0};
  uint32_t FRevcKeepAlive = 0;
  uint32_t FSendKeepAlive = 0;
  int32_t keepAliveCounter_ = 0;
  // After a handling long enough to hold back a keep-alive, the server is given the whole
  // dead-link time from its end (tick count): it could not answer requests that were never sent.
  // The grace ends with the first answer to a request sent after it.
  bool graceActive_ = false;
  uint32_t listeningSince_ = 0;
  bool InGrace(uint32_t now) const;

  // The outage under way (link thread only): since when, and how many connects failed.
  bool outage_ = false;
  std::chrono::steady_clock::time_point outageSince_;
  int failedConnects_ = 0;

  std::mutex handlerMutex_;
  TEventReadData FOnEventReadData;
  std::mutex accMutex_;  // the account pair, and a connect against a concurrent SendWbAcc
  std::string FAcc;
  int32_t FwbId = 0;

  std::atomic<std::thread::id> threadId_{};
  std::thread thread_;
};

// The one instance of the station, owned by StartClientSocket / StopClientSocket.
extern std::unique_ptr<TClientSocketThread> ClientSocketThread;

// Reads cofin.ini msg/msgurl (default "127.0.0.1", every "http://" removed) and starts the link to
// that host on port 8885.
void StartClientSocket(IConStateSink* aMainHanld);
// Stops the link thread, then releases it. ClientSocketThread stays valid until the thread ended.
void StopClientSocket();

}  // namespace tavro
