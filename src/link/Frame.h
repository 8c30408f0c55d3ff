// Frames of the billing-server link. Every message on the connection, in both directions, is one
// frame:
//
//   offset 0   uint32  frame length L (the whole frame, these 4 bytes included)
//   offset 4   int64   plain length N (24-byte header + payload)
//   offset 12  AES-128-ECB blocks of the plaintext, last block zero-filled, 16 * ceil(N / 16) bytes
//
// so L = 12 + 16 * ceil(N / 16): a keep-alive is 44 bytes, a 33-byte plaintext gives 60. All
// integers are little-endian. The billing server is a peer outside this project: every byte here
// is part of the wire format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

// Message ids.
constexpr uint32_t MsgKeepAlive = 6024;     // station -> server request, server -> station answer
constexpr uint32_t MsgStationLogin = 6025;  // station -> server: station address
constexpr uint32_t MsgAccountLogin = 6026;  // station -> server: account + wbid; answer from server
constexpr uint32_t MsgTestFile = 6029;      // station -> server: raw file bytes
constexpr uint32_t MsgNotify = 6031;        // server -> station notification; station -> server ack

// The 24-byte header at the start of every plaintext, copied exactly as the sender filled it.
// The field names are the wire header's own, as the billing server and the frame tool name them.
// MsgSize holds the sender's tick count (not a size); FResult the keep-alive sequence number.
#pragma pack(push, 1)
struct FrameHeader {
  uint32_t Msg_Id = 0;
  int32_t MsgSize = 0;
  int32_t MsgBype = 0;
  int32_t FResult = 0;
  int32_t FResult1 = 0;
  int32_t FResult2 = 0;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 24);

constexpr size_t kHeadSize = sizeof(FrameHeader);
// The smallest frame that can be whole: length, plain length and one cipher block.
constexpr uint32_t kMinFrameLength = 4 + 8 + 16;
// A frame announcing more than this is not trusted: the connection is closed before anything of
// that size is allocated. Real messages are a few kilobytes at most.
constexpr uint32_t kMaxFrameLength = 16u << 20;

// A growable byte buffer with a read position (the plaintext handed to message handlers).
class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  const std::string& Bytes() const { return data_; }
  std::string& Bytes() { return data_; }
  size_t Size() const { return data_.size(); }
  size_t Position() const { return pos_; }
  // Positions beyond the end are clamped to the end.
  void Seek(size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  // Copies up to `count` bytes from the position on; returns how many were copied.
  size_t Read(void* buffer, size_t count);
  // Appends at the end (the position is left where it is).
  void Write(const void* buffer, size_t count) {
    data_.append(static_cast<const char*>(buffer), count);
  }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Appends `value` as a length-prefixed string: signed 32-bit byte count, then the bytes (no
// terminator). `value` is already in the code page where it is text. Returns false when it is too
// long for the count.
bool WriteStreamStr(std::string& stream, std::string_view value);
bool WriteStreamStr(MemoryStream& stream, std::string_view value);
void WriteStreamInt(std::string& stream, int32_t value);

// Reads a length-prefixed string from the stream's position. Returns false, leaving `value` as it
// was, when not even the 4-byte count is there. A negative count reads as the empty string; a count
// larger than the bytes left yields only the bytes left (never anything beyond the payload).
bool ReadStreamStr(MemoryStream& stream, std::string& value);
// A signed 32-bit integer from the stream's position; false when fewer than 4 bytes are left.
bool ReadStreamInt(MemoryStream& stream, int32_t& value);

// The header and the payload as one plaintext.
std::string PlainText(const FrameHeader& head, std::string_view payload);
// The 24 header bytes at the start of a plaintext of at least 24 bytes.
FrameHeader HeadOf(std::string_view plain);

class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds one frame: 4-byte frame length, then the cipher's stream form of header + payload under
// `key` (AES-128). Throws FrameError when enciphering fails.
std::string BuildFrame(const FrameHeader& head, std::string_view payload, std::string_view key);

// The frame length at the start of a frame, read from 4 bytes.
uint32_t FrameLengthOf(const void* fourBytes);
// True when a frame length may be followed by its body: at least kMinFrameLength, at most
// kMaxFrameLength. Anything else breaks the stream.
bool FrameLengthAcceptable(uint32_t length);

// Deciphers a frame body (everything after the 4-byte frame length) into its plaintext. Returns
// false for a broken frame: a body that does not decipher (no whole block, a plain length that is
// negative or larger than the deciphered bytes) or a plaintext shorter than the header.
bool DecodeFrameBody(std::string_view body, std::string_view key, std::string& plain);

// Cuts a received byte stream into frames, driven only by the frame lengths, however the bytes
// were split into segments. For peers that read whatever has arrived (simulator, tools); the
// station's connection thread reads exact counts from its socket instead.
class FrameCutter {
 public:
  enum class Result { NeedMore, Frame, Broken };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // Next whole frame (length field included) into `frame`. Broken when the next frame length is not
  // acceptable; the stream cannot be resynchronised after that.
  Result Next(std::string& frame);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace tavro
