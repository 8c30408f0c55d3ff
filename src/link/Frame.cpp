/*
 * Turns messages into the link's frames and back. To send, BuildFrame lays out header and payload
 * with PlainText, enciphers them and puts the total length in front. To receive, FrameLengthOf and
 * FrameLengthAcceptable judge the first four bytes, DecodeFrameBody deciphers the rest, and HeadOf
 * takes the header off the plaintext. FrameCutter does the length part for callers that feed it
 * segments of any size. The free functions keep no state between calls; a position is remembered
 * only in a MemoryStream or a FrameCutter.
 */
#include "link/Frame.h"

#include <climits>
#include <cstring>

#include "base/Aes.h"

namespace tavro {

size_t MemoryStream::Read(void* buffer, size_t count) {
  size_t n = count < Remaining() ? count : Remaining();
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void WriteStreamInt(std::string& stream, int32_t value) {
  // Shifting the unsigned form fixes the byte order whatever the host's own is: 6024 (0x1788) goes
  // out as 88 17 00 00.
  auto u = static_cast<uint32_t>(value);
  char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
               static_cast<char>(u >> 24)};
  stream.append(b, 4);
}

bool WriteStreamStr(std::string& stream, std::string_view value) {
  // Tested before anything is appended, so a refusal leaves the stream unchanged.
  if (value.size() > static_cast<size_t>(INT32_MAX)) return false;
  WriteStreamInt(stream, static_cast<int32_t>(value.size()));
  stream.append(value);
  return true;
}

bool WriteStreamStr(MemoryStream& stream, std::string_view value) {
  return WriteStreamStr(stream.Bytes(), value);
}

bool ReadStreamInt(MemoryStream& stream, int32_t& value) {
  if (stream.Remaining() < 4) return false;
  unsigned char b[4];
  stream.Read(b, 4);
  value =
      static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool ReadStreamStr(MemoryStream& stream, std::string& value) {
  int32_t count = 0;
  if (!ReadStreamInt(stream, count)) return false;
  if (count <= 0) {
    value.clear();
    return true;
  }
  // The count is positive here, so the cast cannot turn a negative into a huge size. A count of 10
  // with 3 bytes left yields those 3 and leaves the position at the end.
  size_t n = static_cast<size_t>(count) < stream.Remaining() ? static_cast<size_t>(count)
                                                             : stream.Remaining();
  value.assign(stream.Bytes(), stream.Position(), n);
  stream.Seek(stream.Position() + n);
  return true;
}

std::string PlainText(const FrameHeader& head, std::string_view payload) {
  std::string plain;
  plain.reserve(kHeadSize + payload.size());
  WriteStreamInt(plain, static_cast<int32_t>(head.Msg_Id));
  WriteStreamInt(plain, head.MsgSize);
  WriteStreamInt(plain, head.MsgBype);
  WriteStreamInt(plain, head.FResult);
  WriteStreamInt(plain, head.FResult1);
  WriteStreamInt(plain, head.FResult2);
  plain.append(payload);
  return plain;
}

FrameHeader HeadOf(std::string_view plain) {
  if (plain.size() < kHeadSize) throw FrameError("plaintext shorter than the header");
  MemoryStream s{std::string(plain.substr(0, kHeadSize))};
  FrameHeader h;
  int32_t v[6];
  // The size test above guarantees six whole reads, in the order PlainText writes the fields.
  for (int32_t& x : v) ReadStreamInt(s, x);
  h.Msg_Id = static_cast<uint32_t>(v[0]);
  h.MsgSize = v[1];
  h.MsgBype = v[2];
  h.FResult = v[3];
  h.FResult1 = v[4];
  h.FResult2 = v[5];
  return h;
}

std::string BuildFrame(const FrameHeader& head, std::string_view payload, std::string_view key) {
  std::string plain = PlainText(head, payload);
  // Holds the place of the length, which is known only once the enciphered bytes stand behind it.
  std::string frame(4, '\0');
  frame.reserve(4 + 8 + plain.size() + 16);
  if (!AesEncodeStream(plain, key, &frame, AesKeySize::aks128)) {
    throw FrameError("enciphering the frame failed");
  }
  if (frame.size() > kMaxFrameLength) throw FrameError("frame too long");
  auto len = static_cast<uint32_t>(frame.size());
  for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>(len >> (8 * i));
  return frame;
}

uint32_t FrameLengthOf(const void* fourBytes) {
  const auto* b = static_cast<const unsigned char*>(fourBytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool FrameLengthAcceptable(uint32_t length) {
  return length >= kMinFrameLength && length <= kMaxFrameLength;
}

bool DecodeFrameBody(std::string_view body, std::string_view key, std::string& plain) {
  // Deciphered into a local first, so `plain` keeps its old content when the body is refused.
  std::string out;
  if (!AesDecodeStream(body, key, &out, AesKeySize::aks128)) return false;
  if (out.size() < kHeadSize) return false;
  plain = std::move(out);
  return true;
}

FrameCutter::Result FrameCutter::Next(std::string& frame) {
  if (Buffered() < 4) return Result::NeedMore;
  uint32_t len = FrameLengthOf(buffer_.data() + start_);
  // Judged on the length alone, before waiting for the body. start_ does not move, so later calls
  // report Broken again.
  if (!FrameLengthAcceptable(len)) return Result::Broken;
  if (Buffered() < len) return Result::NeedMore;
  frame.assign(buffer_, start_, len);
  start_ += len;
  // Drop consumed bytes once they make up most of the buffer, so feeding stays linear.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return Result::Frame;
}

}  // namespace tavro
