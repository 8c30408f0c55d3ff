/*
 * Tests whether a billing server answers at a host and port: it connects, sends a login frame and
 * a keep-alive frame, then reads frames until a keep-alive comes back. One deadline, fixed at the
 * start, bounds connecting and all reading, so unrelated frames cannot prolong the wait. Failures
 * come back as an outcome with a message for the user, and cancellation has its own outcome.
 */
#include "station/LinkProbe.h"

#include "base/StationConfig.h"
#include "base/Tick.h"
#include "link/Frame.h"
#include "link/LocalMac.h"

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0.9 ms left counts as 0, as does a deadline already past;
// the cast therefore never sees a negative number.
uint32_t MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// Send may take part of the frame: if 60 of 100 bytes go, the next call offers 40 from offset 60.
void SendAll(TcpClient& client, const std::string& frame) {
  size_t sent = 0;
  while (sent < frame.size()) sent += client.Send(frame.data() + sent, frame.size() - sent);
}

}  // namespace

LinkProbeResult LinkProbe::Run(const std::string& host, int port,
                               std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const std::string where = MsgUrlHost(host) + ":" + std::to_string(port);
  // Rounded up for the message: 1500 ms gives (1500 + 999) / 1000 = 2 seconds.
  const uint32_t seconds = static_cast<uint32_t>((timeout.count() + 999) / 1000);
  client_.SetHost(MsgUrlHost(host));
  client_.SetPort(port);
  try {
    try {
      client_.Connect(std::max<uint32_t>(MsLeft(deadline), 1));
    } catch (const TcpCancelled&) {
      // Passed on to the outer handler; the general catch below would report it as a failed
      // connection.
      throw;
    } catch (const std::exception& e) {
      return {LinkProbeOutcome::ConnectFailed, "无法连接：" + where + "（" + e.what() + "）"};
    }
    client_.SetSendTimeout(std::max<uint32_t>(MsLeft(deadline), 1));
    FrameHeader login;
    login.Msg_Id = MsgStationLogin;
    login.MsgSize = static_cast<int32_t>(SteadyTick());
    std::string payload;
    WriteStreamStr(payload, GetLocalMac());
    FrameHeader keepAlive;
    keepAlive.Msg_Id = MsgKeepAlive;
    keepAlive.MsgSize = static_cast<int32_t>(SteadyTick());
    keepAlive.FResult = 1;
    SendAll(client_, BuildFrame(login, payload, key_));
    SendAll(client_, BuildFrame(keepAlive, {}, key_));

    const LinkProbeResult silent{LinkProbeOutcome::NoAnswer, "服务器未应答：已连接 " + where +
                                                                 "，但 " + std::to_string(seconds) +
                                                                 " 秒内没有收到心跳应答"};
    for (;;) {
      uint32_t left = MsLeft(deadline);
      if (left == 0 || !client_.CanRead(left)) {
        client_.Disconnect();
        return silent;
      }
      unsigned char lenBytes[4];
      try {
        client_.RecvExact(lenBytes, 4, deadline, "late");
        uint32_t length = FrameLengthOf(lenBytes);
        if (!FrameLengthAcceptable(length)) {
          client_.Disconnect();
          return {LinkProbeOutcome::BadAnswer,
                  "服务器应答无法识别：" + where + " 送来的数据不是计费服务器的格式"};
        }
        // The length counts its own four bytes, already read: a length of 24 leaves a body of 20.
        std::string body(length - 4, '\0');
        client_.RecvExact(body.data(), body.size(), deadline, "late");
        std::string plain;
        if (!DecodeFrameBody(body, key_, plain)) {
          client_.Disconnect();
          return {LinkProbeOutcome::BadAnswer,
                  "服务器应答无法识别：" + where + " 的数据无法解密（通信密钥不一致？）"};
        }
        // Any other message is dropped and the loop reads the next frame in the time left.
        if (HeadOf(plain).Msg_Id == MsgKeepAlive) {
          client_.Disconnect();
          return {LinkProbeOutcome::Answered, "连接成功，服务器应答正常（" + where + "）"};
        }
      } catch (const TcpCancelled&) {
        throw;
      } catch (const TcpError&) {
        // Closed by the server, or the deadline passed inside a frame.
        client_.Disconnect();
        return silent;
      }
    }
  } catch (const TcpCancelled&) {
    client_.Disconnect();
    return {LinkProbeOutcome::Cancelled, "已取消"};
  } catch (const std::exception& e) {
    client_.Disconnect();
    return {LinkProbeOutcome::NoAnswer, "服务器未应答：" + where + "（" + e.what() + "）"};
  }
}

}  // namespace tavro
