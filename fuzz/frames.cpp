// Cutting and reading billing-server frames from outside input: the byte stream a server (or
// anything on the network) sends, cut into segments at the places the first byte chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/Frame.h"
#include "link/FrameJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  if (size == 0) return 0;
  const std::string_view key = "k3!Tz#9(pQ)w%x7v";
  size_t segment = data[0] % 64 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  FrameCutter cutter;
  std::string frame;
  size_t cut = 0;
  for (size_t pos = 0; pos < in.size(); pos += segment) {
    cutter.Feed(in.substr(pos, segment));
    for (;;) {
      auto r = cutter.Next(frame);
      if (r != FrameCutter::Result::Frame) {
        if (r == FrameCutter::Result::Broken) return 0;
        break;
      }
      cut += frame.size();
      if (frame.size() < kMinFrameLength || frame.size() > kMaxFrameLength) __builtin_trap();
      std::string plain;
      if (!DecodeFrameBody(std::string_view(frame).substr(4), key, plain)) continue;
      if (plain.size() < kHeadSize || plain.size() > frame.size() - 12) __builtin_trap();
      try {
        DescribeFrame(frame, key, FrameDirection::FromStation);
        DescribeFrame(frame, key, FrameDirection::ToStation);
      } catch (const FrameError&) {
        __builtin_trap();  // a frame that deciphers is always describable
      }
      MemoryStream s(plain);
      s.Seek(kHeadSize);
      std::string text;
      while (ReadStreamStr(s, text)) {
        if (text.size() > plain.size() - kHeadSize) __builtin_trap();
      }
    }
  }
  if (cut + cutter.Buffered() != in.size()) __builtin_trap();
  return 0;
}
