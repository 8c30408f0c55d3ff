#include "link/BillingLink.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/Log.h"
#include "base/Narrow.h"
#include "base/Tick.h"
#include "link/LocalMac.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kAddSendCmdTag = "AddSendCmd";
constexpr std::string_view kClientSocketThreadExecuteTag = "TClientSocketThread.Execute";
constexpr std::string_view kClientSocketThreadReadDataTag = "TClientSocketThread.ReadData";
constexpr std::string_view kClientSocketThreadReceiveFrameTag = "TClientSocketThread.ReceiveFrame";
constexpr std::string_view kQueueSendBuffTag = "QueueSendBuff";

BillingLink::BillingLink(ConnectionStateSink* stateSink, MessageHandler onMessage, std::string host,
                         int port, LinkTimings timings, std::string frameKey)
    : stateSink_(stateSink),
      host_(std::move(host)),
      port_(port),
      timings_(timings),
      key_(std::move(frameKey)),
      backoff_(timings.reconnect),
      onMessage_(std::move(onMessage)) {
  socket_.SetReadTimeout(timings_.readTimeoutMs);
  socket_.SetSendTimeout(timings_.sendTimeoutMs);
}

void BillingLink::Start() {
  if (thread_.Running() || Terminated()) return;
  // RunLoop catches and logs what it can go on after; anything else WorkerThread logs.
  thread_ = WorkerThread("tavro-link", [this] { RunLoop(); });
}

BillingLink::~BillingLink() {
  Stop();
}

void BillingLink::Stop() {
  if (!thread_.Running()) return;
  stop_.request_stop();
  pause_.Signal();
  socket_.Cancel();
  sendQueue_.Close();
  thread_.Join();
}

void BillingLink::ConnectState(ConnectionState state) {
  {
    std::lock_guard lock(stateMutex_);
    sendQueue_.Clear();
    conState_.exchange(state);
  }
  if (stateSink_) stateSink_->OnConnectionState(state);
}

void BillingLink::QueueSendBuff(std::string frame) {
  if (frame.empty()) return;
  for (;;) {
    {
      std::lock_guard lock(stateMutex_);
      if (conState_.load() == ConnectionState::Disconnected || Terminated()) return;
      if (sendQueue_.Push(frame, false)) {
        wake_.Signal();
        return;
      }
    }
    // Full. The link thread is the only one that empties the queue, so it must never wait here.
    if (OnLinkThread()) {
      LogError(kQueueSendBuffTag, "send queue full, frame dropped");
      return;
    }
    if (!sendQueue_.WaitNotFull()) return;
  }
}

void BillingLink::QueueFrame(const FrameHeader& hPack, std::string_view send) {
  try {
    QueueSendBuff(BuildFrame(hPack, send, key_));
  } catch (const std::exception& e) {
    LogError(kAddSendCmdTag, e.what());
  }
}

void BillingLink::SendCashierLogin(const std::string& acc, int32_t wbid) {
  // Storing and queueing under one lock: a connect that happens meanwhile sends the account
  // login once, either from the stored pair or from this call, never both.
  std::lock_guard lock(accMutex_);
  wbid_ = wbid;
  acc_ = acc;
  SendAccountLogin(acc, wbid);
}

void BillingLink::SendAccountLogin(const std::string& acc, int32_t wbid) {
  FrameHeader h;
  h.Msg_Id = MsgAccountLogin;
  h.MsgSize = static_cast<int32_t>(SteadyTick());
  std::string payload;
  WriteStreamStr(payload, Utf8ToNarrow(acc));
  WriteStreamInt(payload, wbid);
  QueueFrame(h, payload);
}

void BillingLink::SendMsgId(const std::string& msgId) {
  FrameHeader h;
  h.Msg_Id = MsgNotify;
  h.MsgSize = static_cast<int32_t>(SteadyTick());
  std::string payload;
  WriteStreamStr(payload, Utf8ToNarrow(msgId));
  QueueFrame(h, payload);
}

void BillingLink::SendTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  FrameHeader h;
  h.Msg_Id = MsgTestFile;
  QueueFrame(h, ss.str());
}

void BillingLink::SendStationLogin() {
  FrameHeader h;
  h.Msg_Id = MsgStationLogin;
  h.MsgSize = static_cast<int32_t>(SteadyTick());
  std::string payload;
  WriteStreamStr(payload, GetLocalMac());
  QueueFrame(h, payload);
}

void BillingLink::SendKeepAlive() {
  FrameHeader h;
  h.Msg_Id = MsgKeepAlive;
  h.MsgSize = static_cast<int32_t>(SteadyTick());
  h.FResult = ++keepAliveCounter_;
  QueueFrame(h);
}

void BillingLink::SendBuff(const char* p, size_t size) {
  while (size > 0) {
    size_t n = socket_.Send(p, size);
    p += n;
    size -= n;
  }
}

void BillingLink::OpenConnection() {
  keepAliveAnswered_ = SteadyTick();
  graceActive_ = false;
  keepAliveSent_ = 0;
  keepAliveCounter_ = 0;
  std::lock_guard lock(accMutex_);
  ConnectState(ConnectionState::Connected);
  SendStationLogin();
  if (!acc_.empty() && wbid_ != 0) SendAccountLogin(acc_, wbid_);
}

void BillingLink::ReadData(std::string plain) {
  try {
    MemoryStream stream(std::move(plain));
    FrameHeader head = HeadOf(stream.Bytes());
    stream.Seek(kHeadSize);
    if (head.Msg_Id == MsgKeepAlive) {
      keepAliveAnswered_ = static_cast<uint32_t>(head.MsgSize);
      if (!confirmed_) {
        confirmed_ = true;
        NoteConfirmed();
      }
      if (graceActive_ && TickDiff(listeningSince_, keepAliveAnswered_) < 0x80000000u) {
        graceActive_ = false;
      }
      return;
    }
    if (!onMessage_) return;
    uint32_t start = SteadyTick();
    onMessage_(stream, head);
    // A handler that held the thread past a keep-alive kept the server from answering one.
    // Dropping the link right after it would lose a live connection and the acknowledgement it
    // just queued.
    uint32_t end = SteadyTick();
    if (TickDiff(start, end) >= timings_.keepAliveMs) {
      graceActive_ = true;
      listeningSince_ = end;
    }
  } catch (const std::exception& e) {
    if (!Terminated()) LogError(kClientSocketThreadReadDataTag, e.what());
  }
}

bool BillingLink::InGrace(uint32_t now) const {
  return graceActive_ && TickDiff(listeningSince_, now) <= timings_.deadLinkMs;
}

bool BillingLink::ReceiveFrame() {
  // Data is ready: the frame's first byte is here. The whole frame must follow in time, or a peer
  // sending a byte now and then holds the link (and the page shows "connected") for ever.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timings_.frameDeadlineMs);
  const std::string late =
      "frame not received whole within " + std::to_string(timings_.frameDeadlineMs) + " ms";
  unsigned char lenBytes[4];
  socket_.RecvExact(lenBytes, 4, deadline, late);
  uint32_t length = FrameLengthOf(lenBytes);
  // Never allocate what an untrusted length announces beyond the limit.
  if (!FrameLengthAcceptable(length)) {
    endLogged_ = true;
    LogError(kClientSocketThreadReceiveFrameTag,
             "broken frame: length " + std::to_string(length) + " out of range " +
                 std::to_string(kMinFrameLength) + ".." + std::to_string(kMaxFrameLength));
    return false;
  }
  std::string body(length - 4, '\0');
  socket_.RecvExact(body.data(), body.size(), deadline, late);
  std::string plain;
  if (!DecodeFrameBody(body, key_, plain)) {
    endLogged_ = true;
    LogError(kClientSocketThreadReceiveFrameTag,
             "broken frame: " + std::to_string(length) +
                 " bytes that do not decipher with the frame key");
    return false;
  }
  ReadData(std::move(plain));
  return true;
}

bool BillingLink::Pass() {
  std::string frame;
  if (sendQueue_.TryPop(frame)) SendBuff(frame.data(), frame.size());

  uint32_t wait = timings_.readyWaitMs;
  const WakeEvent* wake = nullptr;
  if (timings_.waitOnEvents) {
    wake = &wake_;
    wake_.Reset();
    if (!sendQueue_.Empty()) {
      wait = 0;
    } else {
      // Sleep no longer than until the next keep-alive or dead-link test falls due.
      uint32_t now = SteadyTick();
      uint32_t sinceSend = TickDiff(keepAliveSent_, now);
      uint32_t sinceAnswer =
          InGrace(now) ? TickDiff(listeningSince_, now) : TickDiff(keepAliveAnswered_, now);
      uint32_t toKeepAlive =
          sinceSend > timings_.keepAliveMs ? 0 : timings_.keepAliveMs - sinceSend + 1;
      uint32_t toDead =
          sinceAnswer > timings_.deadLinkMs ? 0 : timings_.deadLinkMs - sinceAnswer + 1;
      wait = std::min({toKeepAlive, toDead, std::max<uint32_t>(timings_.readyWaitMs, 1000)});
    }
  }
  if (socket_.CanRead(wait, wake)) {
    if (!ReceiveFrame()) return false;
  }

  uint32_t now = SteadyTick();
  if (TickDiff(keepAliveAnswered_, now) > timings_.deadLinkMs && !InGrace(now)) {
    endReason_ = timings_.deadLinkMs % 1000 == 0
                     ? std::to_string(timings_.deadLinkMs / 1000) + " 秒无心跳应答"
                     : std::to_string(timings_.deadLinkMs) + " 毫秒无心跳应答";
    socket_.Disconnect();
    return false;
  }
  // The first keep-alive of a connection leaves in its first pass.
  if (keepAliveCounter_ == 0 || TickDiff(keepAliveSent_, now) > timings_.keepAliveMs) {
    keepAliveSent_ = now;
    SendKeepAlive();
  }
  if (!timings_.waitOnEvents && timings_.passSleepMs > 0) pause_.WaitFor(timings_.passSleepMs);
  return true;
}

void BillingLink::RunLoop() {
  threadId_ = std::this_thread::get_id();
  while (!Terminated()) {
    std::string why = "not connected";
    try {
      socket_.SetHost(host_);
      socket_.SetPort(port_);
      socket_.Connect(timings_.connectTimeoutMs);
    } catch (const std::exception& e) {
      // Unreachable, refused, not resolvable, timed out: retried after the pause.
      why = e.what();
    }
    if (Terminated()) break;
    if (!socket_.Active()) {
      NoteOutage("无法连接计费服务器 " + host_ + ":" + std::to_string(port_) + "（" + why + "）");
      PauseBeforeReconnect(timings_.reconnectPauseMs);
      continue;
    }
    connectedAt_ = std::chrono::steady_clock::now();
    confirmed_ = false;
    endReason_ = "服务端主动断开关闭";
    endLogged_ = false;
    try {
      OpenConnection();
      while (!Terminated() && socket_.Active()) {
        if (!Pass()) break;
      }
    } catch (const std::exception& e) {
      endReason_ = e.what();
      endLogged_ = false;
    }
    ConnectState(ConnectionState::Disconnected);
    socket_.Disconnect();
    if (Terminated()) break;
    // Only a connection that lived and answered counts as the server being back for good; one
    // that a server accepts and drops at once must not make the station knock without pause.
    if (confirmed_ && std::chrono::steady_clock::now() - connectedAt_ >=
                          std::chrono::milliseconds(timings_.healthyAfterMs)) {
      backoff_.Succeeded();
    }
    NoteOutage(
        "计费服务器 " + host_ + ":" + std::to_string(port_) + " 连接中断（" + endReason_ + "）",
        endLogged_);
    PauseBeforeReconnect(timings_.closePauseMs);
  }
}

void BillingLink::PauseBeforeReconnect(uint32_t least) {
  const auto wait = std::max(backoff_.Failed(), std::chrono::milliseconds(least));
  pause_.WaitFor(static_cast<uint32_t>(wait.count()));
}

void BillingLink::NoteOutage(const std::string& what, bool logged) {
  ++failedTries_;
  if (stateSink_) stateSink_->OnLinkFailure(what);
  if (outage_) return;  // the outage is in the log already; every retry would flood it
  outage_ = true;
  outageSince_ = std::chrono::steady_clock::now();
  if (!logged) LogError(kClientSocketThreadExecuteTag, what + "，将自动重试");
}

void BillingLink::NoteConfirmed() {
  if (outage_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - outageSince_)
                             .count();
    LogWarning(kClientSocketThreadExecuteTag, "计费服务器 " + host_ + ":" + std::to_string(port_) +
                                                  " 已重新连接（中断 " + std::to_string(seconds) +
                                                  " 秒，连接失败 " + std::to_string(failedTries_) +
                                                  " 次）");
  }
  outage_ = false;
  failedTries_ = 0;
}

}  // namespace tavro
