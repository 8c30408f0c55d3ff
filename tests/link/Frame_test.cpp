// Frames, header and length-prefixed strings, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "base/Aes.h"
#include "link/Frame.h"
#include "link/FrameJson.h"
#include "link/LocalMac.h"

namespace tavro::test {
namespace {

// Checks the wire format from the inside out: strings with a length prefix, the frame around them,
// the cutting of a byte stream into frames, and the JSON form of a frame. The cases build frames
// with BuildFrame or EncodeFrameJson and take them apart again with DecodeFrameBody, DescribeFrame
// or FrameCutter, both sides using this one 16-byte key. Expected sizes and bytes are written out
// by hand, and one case deciphers with openssl, so a mistake made alike in encoding and decoding
// still shows. The adapter lookup is tested apart from this, on folders made for each case.
const std::string kKey = "k3!Tz#9(pQ)w%x7v";

// Takes numbers instead of a string literal because a literal converted to std::string would end
// at its first zero byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// The string as it stands in a payload: a 4-byte count, then the bytes. "abcd" takes 8 bytes and
// an empty string still takes 4.
std::string Str(std::string_view v) {
  std::string s;
  WriteStreamStr(s, v);
  return s;
}

// A frame is 4 bytes of frame length, 8 of plain length, then the 24-byte header and payload
// filled up to whole 16-byte blocks. A 17-character address makes 24 + 4 + 17 = 45 bytes, filled
// to 48, so the frame is 60.
TEST(Frame, WorkedSizes) {
  struct Case {
    const char* what;
    uint32_t id;
    std::string payload;
    size_t frameLength;
  };
  std::string acc = Str("abcd");
  WriteStreamInt(acc, 42);
  const Case cases[] = {
      {"keep-alive", MsgKeepAlive, "", 44},
      {"station login, 17-character address", MsgStationLogin, Str("00-1A-2B-3C-4D-5E"), 60},
      {"station login, empty address", MsgStationLogin, Str(""), 44},
      {"account login, 4-byte account", MsgAccountLogin, acc, 60},
      {"acknowledgement, 36-byte id", MsgNotify, Str(std::string(36, 'f')), 76},
      {"acknowledgement, empty id", MsgNotify, Str(""), 44},
      {"32-byte plaintext: two blocks, no extra block", 1, std::string(8, 'p'), 44},
      {"33-byte plaintext: three blocks", 1, std::string(9, 'p'), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameHeader h;
    h.Msg_Id = c.id;
    std::string frame = BuildFrame(h, c.payload, kKey);
    ASSERT_EQ(frame.size(), c.frameLength);
    // The length field counts its own four bytes too.
    EXPECT_EQ(FrameLengthOf(frame.data()), c.frameLength);
    std::string plain;
    // The body starts after the frame length, so its first 8 bytes are the plain length.
    ASSERT_TRUE(DecodeFrameBody(std::string_view(frame).substr(4), kKey, plain));
    // Cut back to the plain length: the zero fill of the last block is gone.
    EXPECT_EQ(plain.size(), 24 + c.payload.size());
    EXPECT_EQ(plain.substr(24), c.payload);
  }
  EXPECT_EQ(Str(""), Bytes({0, 0, 0, 0}));
}

TEST(Frame, BytesMatchAnIndependentCipher) {
  FrameHeader h;
  h.Msg_Id = MsgKeepAlive;
  h.MsgSize = -2;  // a tick count past 2^31
  h.FResult = 3;
  h.FResult2 = 0x01020304;
  std::string frame = BuildFrame(h, "xyz", kKey);
  ASSERT_EQ(frame.size(), 44u);
  // Only these 12 bytes travel in clear: frame length 44, then plain length 24 + 3 = 27, both with
  // the low byte first.
  EXPECT_EQ(frame.substr(0, 12), Bytes({44, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0}));
  TempDir dir;
  WriteFile(dir / "c", frame.substr(12));
  // The fill is plain zeros, not a padding scheme openssl knows, so -nopad is needed; without it
  // openssl would try to strip padding and fail.
  std::string plain = RunCommand("openssl enc -d -aes-128-ecb -nopad -K " + BytesToHex(kKey) +
                                 " -in '" + dir / "c" + "'");
  // Fixes the header layout: Msg_Id at offset 0, MsgSize at 4, FResult at 12 and FResult2 at 20.
  // The five zeros at the end fill 27 bytes up to 32.
  std::string expected = Bytes({0x88, 0x17, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                                3,    0,    0, 0, 0,    0,    0,    0,    4, 3, 2, 1}) +
                         "xyz" + std::string(5, '\0');
  EXPECT_EQ(plain, expected);
  FrameHeader back = HeadOf(plain);
  EXPECT_EQ(back.Msg_Id, MsgKeepAlive);
  EXPECT_EQ(back.MsgSize, -2);
  EXPECT_EQ(back.FResult, 3);
  EXPECT_EQ(back.FResult2, 0x01020304);
}

TEST(Frame, BrokenFramesAreRefused) {
  auto body = [](std::string plain) {
    std::string b;
    AesEncodeStream(plain, kKey, &b, AesKeySize::aks128);
    return b;
  };
  // 30 bytes are enciphered as 32, so this body is 8 + 32 = 40 bytes long.
  std::string good = body(std::string(30, 'g'));
  // Overwrites just the plain length and leaves the cipher blocks intact, so a refusal can come
  // only from the length check.
  auto withPlainLength = [&](int64_t n) {
    std::string b = good;
    for (int i = 0; i < 8; ++i)
      b[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"shorter than the plain length field", std::string(7, '\0')},
      {"no cipher block", good.substr(0, 8)},
      {"cipher bytes not whole blocks", good.substr(0, good.size() - 1)},
      {"negative plain length", withPlainLength(-1)},
      {"plain length beyond the deciphered bytes", withPlainLength(33)},
      {"plaintext shorter than the header", body(std::string(23, 'h'))},
  };
  for (const Case& c : cases) {
    // A refused body must leave the output string as it was.
    std::string plain = "unchanged";
    EXPECT_FALSE(DecodeFrameBody(c.body, kKey, plain)) << c.what;
    EXPECT_EQ(plain, "unchanged") << c.what;
  }
  std::string plain;
  // The limit is the deciphered size, not the size first enciphered: 32 passes although the text
  // had 30 bytes, while 33 above is refused.
  EXPECT_TRUE(DecodeFrameBody(withPlainLength(32), kKey, plain));
  // A header with no payload is the shortest plaintext accepted.
  EXPECT_TRUE(DecodeFrameBody(body(std::string(24, 'h')), kKey, plain));

  EXPECT_FALSE(FrameLengthAcceptable(0));
  EXPECT_FALSE(FrameLengthAcceptable(11));
  EXPECT_TRUE(FrameLengthAcceptable(44));
  EXPECT_TRUE(FrameLengthAcceptable(kMaxFrameLength));
  EXPECT_FALSE(FrameLengthAcceptable(kMaxFrameLength + 1));
  EXPECT_FALSE(FrameLengthAcceptable(0xFFFFFFFFu));
}

// A count that is too large or negative is not an error: the read stops at the end of the payload
// or gives an empty string. Only a missing count fails, and then neither the value nor the
// position changes.
TEST(StreamStr, ReadingCountsAndBounds) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string value;
    size_t position;
  };
  const Case cases[] = {
      {"normal", Bytes({3, 0, 0, 0}) + "abcrest", true, "abc", 7},
      {"empty string", Bytes({0, 0, 0, 0}) + "z", true, "", 4},
      {"negative count reads as empty", Bytes({0xff, 0xff, 0xff, 0xff}) + "abc", true, "", 4},
      {"count beyond the payload stops at its end", Bytes({10, 0, 0, 0}) + "abc", true, "abc", 7},
      {"huge count", Bytes({0xff, 0xff, 0xff, 0x7f}) + "ab", true, "ab", 6},
      {"no room for the count", Bytes({3, 0, 0}), false, "old", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream s(c.bytes);
    std::string v = "old";
    EXPECT_EQ(ReadStreamStr(s, v), c.ok);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(s.Position(), c.position);
  }
  MemoryStream s;
  EXPECT_TRUE(WriteStreamStr(s, "代码"));
  // The count is in bytes, not characters: these two characters take six bytes.
  EXPECT_EQ(s.Bytes(), Bytes({6, 0, 0, 0}) + "代码");
}

TEST(FrameCutter, FramesAreCutByLengthWhateverTheSegments) {
  FrameHeader h;
  h.Msg_Id = MsgNotify;
  std::string a = BuildFrame(h, Str("first"), kKey);
  std::string b = BuildFrame(h, Str(std::string(100, 'b')), kKey);
  std::string stream = a + b + a;

  FrameCutter merged;
  merged.Feed(stream);
  std::string f;
  std::vector<std::string> got;
  while (merged.Next(f) == FrameCutter::Result::Frame) got.push_back(f);
  EXPECT_EQ(got, (std::vector<std::string>{a, b, a}));

  FrameCutter split;
  got.clear();
  // The harshest split: even the length field arrives in four pieces.
  for (char c : stream) {
    split.Feed(std::string_view(&c, 1));
    while (split.Next(f) == FrameCutter::Result::Frame) got.push_back(f);
  }
  EXPECT_EQ(got, (std::vector<std::string>{a, b, a}));
  EXPECT_EQ(split.Buffered(), 0u);

  FrameCutter huge;
  // Four bytes are enough to refuse the stream; the cutter does not wait for a body of that size.
  huge.Feed(Bytes({0xff, 0xff, 0xff, 0x7f}));
  EXPECT_EQ(huge.Next(f), FrameCutter::Result::Broken);
}

TEST(FrameJson, EncodeAndDescribeAgree) {
  Json spec = {{"Msg_Id", MsgAccountLogin}, {"MsgSize", 123}, {"payload", {"收银员", 7}}};
  std::string frame = EncodeFrameJson(spec, kKey);
  Json d = DescribeFrame(frame, kKey, FrameDirection::FromStation);
  EXPECT_EQ(d["name"], "MsgAccountLogin");
  EXPECT_EQ(d["MsgSize"], 123);
  EXPECT_EQ(d["fields"]["account"], "收银员");
  EXPECT_EQ(d["fields"]["wbid"], 7);
  EXPECT_EQ(d["frameLength"], frame.size());
  // The described form encodes back to the same bytes (payloadHex takes precedence).
  EXPECT_EQ(EncodeFrameJson(d, kKey), frame);
  // Payload items may be strings or whole numbers; a fraction has no wire form here.
  EXPECT_THROW(EncodeFrameJson(Json{{"payload", {1.5}}}, kKey), FrameError);
  EXPECT_THROW(EncodeFrameJson(Json{{"Msg_Id", "x"}}, kKey), FrameError);
  EXPECT_THROW(DescribeFrame(frame.substr(0, 20), kKey, FrameDirection::ToStation), FrameError);
}

// A folder laid out like /sys/class/net.
void Adapter(const TempDir& root, const std::string& name, int index, int type,
             const std::string& address, bool wireless = false) {
  std::string d = root / name;
  std::filesystem::create_directories(d);
  WriteFile(d + "/ifindex", std::to_string(index) + "\n");
  WriteFile(d + "/type", std::to_string(type) + "\n");
  WriteFile(d + "/address", address + "\n");
  if (wireless) std::filesystem::create_directories(d + "/wireless");
}

TEST(LocalMac, FirstAdapterAfterTheLoopbackDecides) {
  {
    TempDir net;
    Adapter(net, "lo", 1, 772, "00:00:00:00:00:00");
    // The names sort against the index order on purpose: zeth wins by index 2 although aeth comes
    // first by name. The address comes back in upper case with dashes.
    Adapter(net, "zeth", 2, 1, "02:fc:0a:0b:0c:0d");
    Adapter(net, "aeth", 3, 1, "11:11:11:11:11:11");
    EXPECT_EQ(GetLocalMacFrom(net.Path()), "02-FC-0A-0B-0C-0D");
  }
  {
    TempDir net;
    Adapter(net, "lo", 1, 772, "00:00:00:00:00:00");
    Adapter(net, "wlan0", 2, 1, "aa:bb:cc:dd:ee:ff", true);
    Adapter(net, "eth0", 3, 1, "11:11:11:11:11:11");
    EXPECT_EQ(GetLocalMacFrom(net.Path()), "");  // only the first adapter counts
  }
  {
    TempDir net;
    // An unsuitable first adapter gives an empty result, with no fallback to eth0, even when no
    // loopback stands before it.
    Adapter(net, "ppp0", 2, 512, "");
    Adapter(net, "eth0", 3, 1, "11:11:11:11:11:11");
    EXPECT_EQ(GetLocalMacFrom(net.Path()), "");
  }
  TempDir empty;
  EXPECT_EQ(GetLocalMacFrom(empty.Path()), "");
  EXPECT_EQ(GetLocalMacFrom(empty / "missing"), "");
  // The real machine's adapters are unknown, so only the form is checked: empty, or six pairs with
  // five separators, 17 characters.
  std::string mac = GetLocalMac();
  EXPECT_TRUE(mac.empty() || mac.size() == 17) << mac;
}

}  // namespace
}  // namespace tavro::test
