/*
 * Checks the AES string and stream operations against outside implementations, then against fixed
 * rules for sizes, line breaks and broken input. The helpers rebuild the expected key and encipher
 * zero-filled plain bytes with openssl; one test uses Python's cryptography package instead.
 * String forms return hex or Base64 text, while stream forms put an 8-byte plain length before the
 * cipher blocks. The interop tests need openssl, base64 and python3 with that package on the
 * machine.
 */
#include "base/Aes.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace tavro {
namespace {

using test::RunCommand;

const std::string kFrameKey = "k3!Tz#9(pQ)w%x7v";
const std::string kPageKey = "73514gate";
const std::string kForwardKey = "m!2Rt{}q_+=u9Kd";

std::string Hex(const std::string& bytes) {
  return BytesToHex(bytes);
}

// The AES key a string operation builds: key bytes, then 16 - (L mod 16) fill for AES-128.
std::string StringRuleKeyHex(const std::string& key) {
  // A 9-byte key is followed by 16 - 9 = 7 bytes of value 7. For a 16-byte key the fill would be
  // 16, but the replace below overwrites all of it.
  std::string k(16, static_cast<char>(16 - key.size() % 16));
  k.replace(0, std::min<size_t>(key.size(), 16), key.substr(0, 16));
  return Hex(k);
}
std::string ZeroRuleKeyHex(const std::string& key, size_t n = 16) {
  // n is the AES key length in bytes: a longer key is cut to it, a shorter one keeps zeros at its
  // end.
  std::string k(n, '\0');
  k.replace(0, std::min(key.size(), n), key.substr(0, n));
  return Hex(k);
}

// The reference: OpenSSL's command-line tool over the same zero-filled plain bytes.
std::string OpenSslEcb(const std::string& plain, const std::string& keyHex, int bits = 128) {
  std::string padded = plain;
  padded.resize((plain.size() + 15) / 16 * 16, '\0');
  // -nopad is needed because openssl would otherwise add PKCS#7 padding, a whole extra block since
  // the input is already aligned.
  return RunCommand("openssl enc -aes-" + std::to_string(bits) + "-ecb -nopad -K " + keyHex,
                    padded);
}

TEST(AesInterop, StringFormsMatchOpenSslForEverySystemKey) {
  // The 9- and 15-byte keys exercise the fill rule (7 and 1); the 16-byte key has none.
  const std::string plain = "{\"Cmd\":1,\"je\":\"12.50\",\"MessageId\":\"abc\"} 中文";
  for (const auto& key : {kFrameKey, kPageKey, kForwardKey}) {
    SCOPED_TRACE(key);
    std::string expected = OpenSslEcb(plain, StringRuleKeyHex(key));
    EXPECT_EQ(AesEncodeStr(plain, key, AesKeySize::aks128, false), Hex(expected));
    std::string b64 = AesEncodeStr(plain, key, AesKeySize::aks128, true);
    EXPECT_EQ(Base64DecodeLenient(b64), expected);
    std::string refB64 = RunCommand("base64 -w 76", expected);  // LF line ends, same breaks
    std::string ours = b64;
    for (size_t p; (p = ours.find("\r\n")) != std::string::npos;) ours.replace(p, 2, "\n");
    // The base64 tool ends its output with a line feed even after a short last line.
    if (ours.back() != '\n') ours += '\n';
    EXPECT_EQ(ours, refB64);
  }
}

TEST(AesInterop, StreamFormUsesZeroFilledKeyAndLengthPrefix) {
  const std::string plain(33, 'x');
  for (const auto& key : {kFrameKey, kPageKey, kForwardKey}) {
    SCOPED_TRACE(key);
    std::string out;
    ASSERT_TRUE(AesEncodeStream(plain, key, &out, AesKeySize::aks128));
    ASSERT_EQ(out.size(), 8u + 48u);
    // 33 is 0x21, stored as a 64-bit number with the lowest byte first. The explicit length 8
    // keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(out.substr(0, 8), std::string("\x21\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(out.substr(8), OpenSslEcb(plain, ZeroRuleKeyHex(key)));
  }
}

TEST(AesInterop, PythonCryptographyAgreesOnLargerKeySizes) {
  const std::string key = "0123456789abcdefghij";  // 20 bytes: cut for 128, zero-filled for 192/256
  const std::string plain = "payload";
  struct Case {
    AesKeySize size;
    int bits;
  } cases[] = {{AesKeySize::aks192, 192}, {AesKeySize::aks256, 256}};
  // Both forms are held to the zero-filled key here, unlike AES-128, where the string form uses
  // the counted fill.
  for (const auto& c : cases) {
    std::string keyHex = ZeroRuleKeyHex(key, c.bits / 8);
    // In Python -len(d)%16 is not negative: 7 bytes of input get 9 zeros, an aligned input none.
    // upper() matches the case of the library's hex digits.
    std::string ref = RunCommand(
        "python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers import Cipher,"
        "algorithms,modes;k=bytes.fromhex('" +
            keyHex +
            "');d=sys.stdin.buffer.read();d+=b'\\0'*(-len(d)%16);e=Cipher(algorithms.AES(k),"
            "modes.ECB()).encryptor();sys.stdout.write((e.update(d)+e.finalize()).hex().upper())\"",
        plain);
    EXPECT_EQ(AesEncodeStr(plain, key, c.size, false), ref) << c.bits;
    std::string stream;
    ASSERT_TRUE(AesEncodeStream(plain, key, &stream, c.size));
    EXPECT_EQ(Hex(stream.substr(8)), ref) << c.bits;
  }
}

TEST(AesStr, BlockCountsAndTrailingZeros) {
  // Empty input makes no block at all, so both encodings give empty text, and decoding that is no
  // error.
  EXPECT_EQ(AesEncodeStr("", kPageKey, AesKeySize::aks128, true), "");
  EXPECT_EQ(AesEncodeStr("", kPageKey, AesKeySize::aks128, false), "");
  EXPECT_EQ(AesDecodeStr("", kPageKey, AesKeySize::aks128, true), "");

  std::string sixteen(16, 'a');
  std::string hex = AesEncodeStr(sixteen, kPageKey, AesKeySize::aks128, false);
  EXPECT_EQ(hex.size(), 32u);
  std::string b64 = AesEncodeStr(sixteen, kPageKey, AesKeySize::aks128, true);
  // 16 bytes are five groups of three and one byte over: 6 * 4 = 24 characters, two of them
  // padding.
  EXPECT_EQ(b64.size(), 24u);
  EXPECT_EQ(b64.substr(22), "==");

  std::string seventeen(17, 'b');
  std::string back = AesDecodeStr(AesEncodeStr(seventeen, kPageKey, AesKeySize::aks128, false),
                                  kPageKey, AesKeySize::aks128, false);
  // The text carries no length, so the 15 fill bytes that took 17 up to 32 come back as part of
  // the result.
  EXPECT_EQ(back, seventeen + std::string(15, '\0'));
}

TEST(AesStr, Base64LineBreaks) {
  // 57 bytes make one full line of 76 characters, and 912 is 16 * 57. The last line is full too
  // and still gets its break, hence 16 breaks.
  std::string cipher912(912, '\x5a');
  std::string t = Base64EncodeLines(cipher912);
  EXPECT_EQ(t.size(), 1216u + 16 * 2);
  for (int line = 0; line < 16; ++line) EXPECT_EQ(t.substr(line * 78 + 76, 2), "\r\n");

  // 896 bytes are 298 groups of three and two bytes over, so 299 * 4 = 1196 characters with one
  // padding sign. That is 15 full lines and a last one of 56, which gets no break.
  std::string t896 = Base64EncodeLines(std::string(896, '\x11'));
  EXPECT_EQ(t896.size(), 1196u + 15 * 2);
  EXPECT_EQ(t896.back(), '=');
  EXPECT_EQ(t896.find("\r\n", 15 * 78), std::string::npos);
}

TEST(AesStr, LenientDecodingReadsTheSameBytes) {
  std::string plain = std::string(100, 'q') + "尾";
  std::string b64 = AesEncodeStr(plain, kForwardKey, AesKeySize::aks128, true);
  std::string expected = AesDecodeStr(b64, kForwardKey, AesKeySize::aks128, true);
  // The 103 plain bytes were filled up to 112, so nine zeros follow and just the start is
  // compared.
  EXPECT_EQ(expected.substr(0, plain.size()), plain);

  std::string noBreaks, extraBreaks, noPadding;
  for (char c : b64) {
    if (c != '\r' && c != '\n') noBreaks += c;
    extraBreaks += c;
    if (c == 'A') extraBreaks += "\r\n ";
    if (c != '=') noPadding += c;
  }
  for (const auto& v : {noBreaks, extraBreaks, noPadding}) {
    EXPECT_EQ(AesDecodeStr(v, kForwardKey, AesKeySize::aks128, true), expected);
  }

  std::string hex = AesEncodeStr(plain, kPageKey, AesKeySize::aks128, false);
  std::string lower;
  for (char c : hex) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string plainBack = AesDecodeStr(hex, kPageKey, AesKeySize::aks128, false);
  EXPECT_EQ(AesDecodeStr(lower, kPageKey, AesKeySize::aks128, false), plainBack);
  // Reading stops at the space: had the digits after it counted, the length would no longer be a
  // multiple of 16.
  EXPECT_EQ(AesDecodeStr(hex + " 00FF trailing", kPageKey, AesKeySize::aks128, false), plainBack);
}

TEST(AesStr, WrongLengthRaisesInvalidBufferSize) {
  try {
    AesDecodeStr("00112233", kPageKey, AesKeySize::aks128, false);
    FAIL() << "no error";
  } catch (const AesError& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
  }
  // An unpaired last digit is dropped: 33 digits read as 16 bytes.
  std::string hex = AesEncodeStr("x", kPageKey, AesKeySize::aks128, false) + "A";
  EXPECT_EQ(AesDecodeStr(hex, kPageKey, AesKeySize::aks128, false).size(), 16u);
}

TEST(AesKeys, LongKeysAreCutAndShortKeysFilledByFamily) {
  const std::string key20 = "abcdefghijklmnopqrst";
  EXPECT_EQ(AesEncodeStr("v", key20, AesKeySize::aks128, false),
            AesEncodeStr("v", key20.substr(0, 16), AesKeySize::aks128, false));
  std::string s20, s16;
  AesEncodeStream("v", key20, &s20, AesKeySize::aks128);
  AesEncodeStream("v", key20.substr(0, 16), &s16, AesKeySize::aks128);
  EXPECT_EQ(s20, s16);

  // A 9-byte key: fill 7 for strings, zero for streams, so the cipher texts differ.
  std::string stream;
  // Exactly one block, so no plain fill is involved and the key alone makes the difference.
  AesEncodeStream(std::string(16, 'z'), kPageKey, &stream, AesKeySize::aks128);
  EXPECT_NE(Hex(stream.substr(8)),
            AesEncodeStr(std::string(16, 'z'), kPageKey, AesKeySize::aks128, false));
}

TEST(AesStream, RoundTripAndBrokenForms) {
  std::string src(24, '\x07');
  std::string body;
  ASSERT_TRUE(AesEncodeStream(src, kFrameKey, &body, AesKeySize::aks128));
  ASSERT_EQ(body.size(), 40u);

  // Decoding appends, so what the destination already holds must stay in front.
  std::string dest = "keep:";
  ASSERT_TRUE(AesDecodeStream(body, kFrameKey, &dest, AesKeySize::aks128));
  EXPECT_EQ(dest, "keep:" + src);

  // Writes n over the length prefix, lowest byte first, and leaves the cipher blocks alone; -1
  // becomes eight 0xFF bytes.
  auto withLength = [&](int64_t n) {
    std::string b = body;
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::string body;
  } broken[] = {
      {"length but no block", body.substr(0, 8)},
      {"short prefix", body.substr(0, 5)},
      {"partial block", body.substr(0, 30)},
      {"length beyond deciphered bytes", withLength(33)},
      {"negative length", withLength(-1)},
  };
  // The 30-byte body has 22 bytes after its prefix, not a multiple of 16, and a length of 33
  // exceeds the 32 deciphered bytes. A refusal must leave the destination as it was.
  for (const auto& c : broken) {
    std::string out = "untouched";
    EXPECT_FALSE(AesDecodeStream(c.body, kFrameKey, &out, AesKeySize::aks128)) << c.what;
    EXPECT_EQ(out, "untouched") << c.what;
  }
  // A shorter plain length drops the fill of the last block.
  std::string out;
  ASSERT_TRUE(AesDecodeStream(withLength(20), kFrameKey, &out, AesKeySize::aks128));
  EXPECT_EQ(out, src.substr(0, 20));

  // A missing destination is reported differently by direction: decoding returns false, encoding
  // raises AesError.
  EXPECT_FALSE(AesDecodeStream(body, kFrameKey, nullptr, AesKeySize::aks128));
  try {
    AesEncodeStream(src, kFrameKey, nullptr, AesKeySize::aks128);
    FAIL() << "no error";
  } catch (const AesError& e) {
    EXPECT_STREQ(e.what(), "Dest stream not created.");
  }
}

}  // namespace
}  // namespace tavro
