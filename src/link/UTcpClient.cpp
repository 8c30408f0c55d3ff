/*
 * Keeps the link to the billing server up from one thread. Execute connects, lets OpenConnection
 * queue the logins, then repeats Pass, which sends at most one frame, waits for data, receives at
 * most one frame, tests for a dead link and queues keep-alives, until the link fails or Stop is
 * called. Other threads only queue frames, through AddSendCmd and QueueSendBuff, and wake_ cuts
 * the link thread's wait short. stateMutex_ ties the connection state to the queue's content and
 * accMutex_ guards the stored account; where both are needed, accMutex_ is taken first.
 */
#include "link/UTcpClient.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/Narrow.h"
#include "base/Tick.h"
#include "base/ULogger.h"
#include "link/uLib.h"

namespace tavro {

TClientSocketThread::TClientSocketThread(ConnectionStateSink* aMainHanld, TEventReadData onMessage,
                                         std::string aHost, int aPort, TLinkTimings timings,
                                         std::string frameKey)
    : FMainHanld(aMainHanld),
      FHost(std::move(aHost)),
      FPort(aPort),
      timings_(timings),
      key_(std::move(frameKey)),
      FOnEventReadData(std::move(onMessage)) {
  FClientSocket.SetReadTimeout(timings_.readTimeoutMs);
  FClientSocket.SetSendTimeout(timings_.sendTimeoutMs);
}

void TClientSocketThread::Start() {
  if (thread_.Running() || Terminated()) return;
  // Execute catches and logs what it can go on after; anything else WorkerThread logs.
  thread_ = WorkerThread("tavro-link", [this] { Execute(); });
}

TClientSocketThread::~TClientSocketThread() {
  Stop();
}

void TClientSocketThread::Stop() {
  if (!thread_.Running()) return;
  // The stop flag goes first, so whichever wait is ended by the next calls finds Terminated
  // already true. Closing the queue releases producers waiting for room, which nobody would make
  // once the thread is gone.
  stop_.request_stop();
  pause_.Signal();
  FClientSocket.Cancel();
  FCmdList.Close();
  thread_.Join();
}

void TClientSocketThread::ConnectState(int aState) {
  {
    // Clearing and changing the state under one lock keeps a frame meant for the old connection
    // from slipping in between, since QueueSendBuff tests the state under the same lock. Clear
    // also wakes producers waiting for room, who then see the new state. The sink is called after
    // this lock is released, so it can queue frames itself.
    std::lock_guard lock(stateMutex_);
    FCmdList.Clear();
    FConState.exchange(aState);
  }
  if (FMainHanld) FMainHanld->OnConnectionState(aState);
}

void TClientSocketThread::QueueSendBuff(std::string frame) {
  if (frame.empty()) return;
  for (;;) {
    {
      std::lock_guard lock(stateMutex_);
      // Without a connection the frame is dropped silently, not kept for the next one.
      if (FConState.load() == 0 || Terminated()) return;
      if (FCmdList.Push(frame, false)) {
        wake_.Signal();
        return;
      }
    }
    // Full. The link thread is the only one that empties the queue, so it must never wait here.
    if (OnLinkThread()) {
      WriteLog("send queue full, frame dropped=QueueSendBuff=", ltError);
      return;
    }
    // Waits with stateMutex_ released, because ConnectState needs it to empty the queue. Room
    // found here may be gone again, hence the loop back to the push.
    if (!FCmdList.WaitNotFull()) return;
  }
}

void TClientSocketThread::AddSendCmd(const THeadPackClient& hPack, std::string_view aSend) {
  try {
    QueueSendBuff(BuildFrame(hPack, aSend, key_));
  } catch (const std::exception& e) {
    WriteLog(std::string(e.what()) + "=AddSendCmd=", ltError);
  }
}

void TClientSocketThread::SendWbAcc(const std::string& aAcc, int32_t aWbid) {
  // Storing and queueing under one lock: a connect that happens meanwhile sends the account
  // login once, either from the stored pair or from this call, never both.
  std::lock_guard lock(accMutex_);
  // Stored even while disconnected, when the queued login is dropped; OpenConnection sends the
  // pair on each later connect.
  FwbId = aWbid;
  FAcc = aAcc;
  SendAccountLogin(aAcc, aWbid);
}

void TClientSocketThread::SendAccountLogin(const std::string& aAcc, int32_t aWbid) {
  THeadPackClient h;
  h.Msg_Id = MsgAccountLogin;
  h.MsgSize = static_cast<int32_t>(GetTickCount());
  std::string payload;
  WriteStreamStr(payload, Utf8ToNarrow(aAcc));
  WriteStreamInt(payload, aWbid);
  AddSendCmd(h, payload);
}

void TClientSocketThread::SendMsgId(const std::string& aMsgId) {
  THeadPackClient h;
  h.Msg_Id = MsgNotify;
  h.MsgSize = static_cast<int32_t>(GetTickCount());
  std::string payload;
  WriteStreamStr(payload, Utf8ToNarrow(aMsgId));
  AddSendCmd(h, payload);
}

void TClientSocketThread::SendCheShiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Unlike the other senders, this one throws to its caller when the file cannot be read. A
  // failure to build the frame is still only logged by AddSendCmd.
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  THeadPackClient h;
  h.Msg_Id = MsgTestFile;
  AddSendCmd(h, ss.str());
}

void TClientSocketThread::SendStationLogin() {
  THeadPackClient h;
  h.Msg_Id = MsgStationLogin;
  h.MsgSize = static_cast<int32_t>(GetTickCount());
  std::string payload;
  WriteStreamStr(payload, GetLocalMac());
  AddSendCmd(h, payload);
}

void TClientSocketThread::SendKeepAlive() {
  THeadPackClient h;
  h.Msg_Id = MsgKeepAlive;
  h.MsgSize = static_cast<int32_t>(GetTickCount());
  h.FResult = ++keepAliveCounter_;
  AddSendCmd(h);
}

void TClientSocketThread::SendBuff(const char* aP, size_t aSize) {
  while (aSize > 0) {
    size_t n = FClientSocket.Send(aP, aSize);
    aP += n;
    aSize -= n;
  }
}

void TClientSocketThread::OpenConnection() {
  // Counts as an answer received now, giving the server the full deadLinkMs before the link can be
  // judged dead.
  FRevcKeepAlive = GetTickCount();
  graceActive_ = false;
  FSendKeepAlive = 0;
  keepAliveCounter_ = 0;
  // Held across the state change and both logins: a SendWbAcc running earlier is covered by the
  // stored pair, and a later one queues behind the station login.
  std::lock_guard lock(accMutex_);
  ConnectState(1);
  SendStationLogin();
  if (!FAcc.empty() && FwbId != 0) SendAccountLogin(FAcc, FwbId);
}

void TClientSocketThread::ReadData(std::string plain) {
  try {
    TMemoryStream stream(std::move(plain));
    THeadPackClient head = HeadOf(stream.Bytes());
    stream.Seek(kHeadSize);
    if (head.Msg_Id == MsgKeepAlive) {
      // The answer's MsgSize is taken as a tick of this machine's clock, the value SendKeepAlive
      // put there, so liveness is measured from when the answered keep-alive was made. Grace ends
      // only for one made after the handler returned: with listeningSince_ at 5000, tick 5200
      // differs by 200 and ends it, while 4000 wraps to a huge difference and does not.
      FRevcKeepAlive = static_cast<uint32_t>(head.MsgSize);
      if (graceActive_ && TickDiff(listeningSince_, FRevcKeepAlive) < 0x80000000u) {
        graceActive_ = false;
      }
      return;
    }
    if (!FOnEventReadData) return;
    uint32_t start = GetTickCount();
    FOnEventReadData(stream, head);
    // A handler that held the thread past a keep-alive kept the server from answering one.
    // Dropping the link right after it would lose a live connection and the acknowledgement it
    // just queued.
    uint32_t end = GetTickCount();
    if (TickDiff(start, end) >= timings_.keepAliveMs) {
      graceActive_ = true;
      listeningSince_ = end;
    }
  } catch (const std::exception& e) {
    if (!Terminated()) WriteLog(std::string(e.what()) + "=TClientSocketThread.ReadData=", ltError);
  }
}

bool TClientSocketThread::InGrace(uint32_t now) const {
  return graceActive_ && TickDiff(listeningSince_, now) <= timings_.deadLinkMs;
}

bool TClientSocketThread::ReceiveFrame() {
  // Data is ready: the frame's first byte is here. The whole frame must follow in time, or a peer
  // sending a byte now and then holds the link (and the page shows "connected") for ever.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.frameDeadlineMs);
  const std::string late =
      "frame not received whole within " + std::to_string(timings_.frameDeadlineMs) + " ms";
  unsigned char lenBytes[4];
  FClientSocket.RecvExact(lenBytes, 4, deadline, late);
  uint32_t length = FrameLengthOf(lenBytes);
  // Never allocate what an untrusted length announces beyond the limit.
  if (!FrameLengthAcceptable(length)) {
    WriteLog("broken frame: length " + std::to_string(length) + " out of range " +
                 std::to_string(kMinFrameLength) + ".." + std::to_string(kMaxFrameLength) +
                 "=TClientSocketThread.ReceiveFrame=",
             ltError);
    return false;
  }
  // The announced length includes its own four bytes, so a length of 100 leaves 96 to read.
  // FrameLengthAcceptable has to refuse anything below 4, or this subtraction would wrap.
  std::string body(length - 4, '\0');
  FClientSocket.RecvExact(body.data(), body.size(), deadline, late);
  std::string plain;
  if (!DecodeFrameBody(body, key_, plain)) {
    WriteLog("broken frame: " + std::to_string(length) +
                 " bytes that do not decipher with the frame key=TClientSocketThread.ReceiveFrame=",
             ltError);
    return false;
  }
  ReadData(std::move(plain));
  return true;
}

bool TClientSocketThread::Pass() {
  std::string frame;
  if (FCmdList.TryPop(frame)) SendBuff(frame.data(), frame.size());

  uint32_t wait = timings_.readyWaitMs;
  const TWakeEvent* wake = nullptr;
  if (timings_.waitOnEvents) {
    wake = &wake_;
    // Reset before the queue is looked at: a frame pushed after the look signals again and ends
    // the wait. The other way round, its signal could be wiped and the frame would sit until the
    // time-out.
    wake_.Reset();
    if (!FCmdList.Empty()) {
      wait = 0;
    } else {
      // Sleep no longer than until the next keep-alive or dead-link test falls due.
      uint32_t now = GetTickCount();
      uint32_t sinceSend = TickDiff(FSendKeepAlive, now);
      uint32_t sinceAnswer =
          InGrace(now) ? TickDiff(listeningSince_, now) : TickDiff(FRevcKeepAlive, now);
      // The extra millisecond matches the strict comparisons further down. With keepAliveMs 10000
      // and 4000 elapsed the wait is 6001, after which 10001 is over the limit; 6000 would wake
      // just too early.
      uint32_t toKeepAlive =
          sinceSend > timings_.keepAliveMs ? 0 : timings_.keepAliveMs - sinceSend + 1;
      uint32_t toDead =
          sinceAnswer > timings_.deadLinkMs ? 0 : timings_.deadLinkMs - sinceAnswer + 1;
      wait = std::min({toKeepAlive, toDead, std::max<uint32_t>(timings_.readyWaitMs, 1000)});
    }
  }
  if (FClientSocket.CanRead(wait, wake)) {
    if (!ReceiveFrame()) return false;
  }

  // Read again because the wait and the message handler may have taken long. The dead-link test
  // follows the receive so that an answer just read counts first.
  uint32_t now = GetTickCount();
  if (TickDiff(FRevcKeepAlive, now) > timings_.deadLinkMs && !InGrace(now)) {
    FClientSocket.Disconnect();
    return false;
  }
  // The first keep-alive of a connection leaves in its first pass.
  if (keepAliveCounter_ == 0 || TickDiff(FSendKeepAlive, now) > timings_.keepAliveMs) {
    FSendKeepAlive = now;
    SendKeepAlive();
  }
  // Sleeping on pause_ lets Stop end the sleep at once.
  if (!timings_.waitOnEvents && timings_.passSleepMs > 0) pause_.WaitFor(timings_.passSleepMs);
  return true;
}

void TClientSocketThread::Execute() {
  threadId_ = std::this_thread::get_id();
  while (!Terminated()) {
    std::string why = "not connected";
    try {
      FClientSocket.SetHost(FHost);
      FClientSocket.SetPort(FPort);
      FClientSocket.Connect(timings_.connectTimeoutMs);
    } catch (const std::exception& e) {
      // Unreachable, refused, not resolvable, timed out: retried after the pause.
      why = e.what();
    }
    // Tested before the connection, so that a connect cancelled by Stop is not logged as an
    // outage.
    if (Terminated()) break;
    if (!FClientSocket.Active()) {
      NoteConnectFailed(why);
      pause_.WaitFor(timings_.reconnectPauseMs);
      continue;
    }
    NoteConnected();
    try {
      OpenConnection();
      while (!Terminated() && FClientSocket.Active()) {
        if (!Pass()) break;
      }
      // The state drops before the socket closes, so the queue is emptied and refuses frames from
      // here until the next OpenConnection.
      ConnectState(0);
      FClientSocket.Disconnect();
      if (!Terminated()) pause_.WaitFor(timings_.closePauseMs);
    } catch (const std::exception& e) {
      ConnectState(0);
      FClientSocket.Disconnect();
      if (!Terminated()) WriteLog(std::string(e.what()) + "=TClientSocketThread.Execute=", ltError);
    }
  }
}

void TClientSocketThread::NoteConnectFailed(const std::string& why) {
  // Counted even when not logged: five failures in a row give one error line, and NoteConnected
  // then reports all five with the length of the outage.
  ++failedConnects_;
  if (outage_) return;  // the outage is in the log already; every retry would flood it
  outage_ = true;
  outageSince_ = std::chrono::steady_clock::now();
  WriteLog("无法连接计费服务器 " + FHost + ":" + std::to_string(FPort) + "（" + why +
               "），将自动重试=TClientSocketThread.Execute=",
           ltError);
}

void TClientSocketThread::NoteConnected() {
  if (outage_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - outageSince_)
                             .count();
    WriteLog("计费服务器 " + FHost + ":" + std::to_string(FPort) + " 已重新连接（中断 " +
                 std::to_string(seconds) + " 秒，连接失败 " + std::to_string(failedConnects_) +
                 " 次）=TClientSocketThread.Execute=",
             ltWarning);
  }
  outage_ = false;
  failedConnects_ = 0;
}

}  // namespace tavro
