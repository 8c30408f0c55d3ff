// Cutting and reading billing-server frames from outside input: the byte stream a server (or
// anything on the network) sends, cut into segments at the places the first byte chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/FrameJson.h"
#include "link/UTopComm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  if (size == 0) return 0;
  const std::string_view key = "k3!Tz#9(pQ)w%x7v";
  size_t segment = data[0] % 64 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  TFrameCutter cutter;
  std::string frame;
  size_t cut = 0;
  for (size_t pos = 0; pos < in.size(); pos += segment) {
    cutter.Feed(in.substr(pos, segment));
    for (;;) {
      auto r = cutter.Next(frame);
      if (r != TFrameCutter::Result::Frame) {
        if (r == TFrameCutter::Result::Broken) return 0;
        break;
      }
      cut += frame.size();
      if (frame.size() < kMinFrameLength || frame.size() > kMaxFrameLength) __builtin_trap();
      std::string plain;
      if (!DecodeFrameBody(std::string_view(frame).substr(4), key, plain)) continue;
      if (plain.size() < kHeadSize || plain.size() > frame.size() - 12) __builtin_trap();
      try {
        DescribeFrame(frame, key, TFrameDirection::FromStation);
        DescribeFrame(frame, key, TFrameDirection::ToStation);
      } catch (const EFrameError&) {
        __builtin_trap();  // a frame that deciphers is always describable
      }
      TMemoryStream s(plain);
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
