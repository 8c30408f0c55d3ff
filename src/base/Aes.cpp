/*
 * Enciphers and deciphers bytes with OpenSSL's AES in ECB mode and converts them to and from
 * hexadecimal and Base64 text. Both the string and the stream functions go through RunEcb, which
 * gets its key from BuildKey and appends whole blocks to the output. They differ in the key rule
 * and in how length is treated: the stream form stores the plain length in front, the string form
 * does not. No state is kept between calls apart from a constant lookup table.
 */
#include "base/Aes.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tavro {
namespace {

constexpr size_t kBlock = 16;

// The throw is reached only by a value cast from outside the enum.
size_t KeyBytes(AesKeySize size) {
  switch (size) {
    case AesKeySize::aks128:
      return 16;
    case AesKeySize::aks192:
      return 24;
    case AesKeySize::aks256:
      return 32;
  }
  throw AesError("Invalid key size");
}

const EVP_CIPHER* Cipher(AesKeySize size) {
  switch (size) {
    case AesKeySize::aks128:
      return EVP_aes_128_ecb();
    case AesKeySize::aks192:
      return EVP_aes_192_ecb();
    case AesKeySize::aks256:
      return EVP_aes_256_ecb();
  }
  throw AesError("Invalid key size");
}

// The string operations fill an AES-128 key with 16 - (L mod 16) before copying the key string in;
// every other case fills with zero.
std::array<unsigned char, 32> BuildKey(std::string_view key, AesKeySize size, bool stringRule) {
  std::array<unsigned char, 32> buf{};
  size_t n = KeyBytes(size);
  unsigned char fill = 0;
  if (stringRule && size == AesKeySize::aks128) {
    // A 5-character key gives fill 11, so the key is those 5 bytes and then eleven bytes of value
    // 11. An empty key becomes sixteen bytes of value 16. With 16 or more characters the copy
    // overwrites the fill completely.
    fill = static_cast<unsigned char>(16 - key.size() % 16);
  }
  std::memset(buf.data(), fill, n);
  // A key longer than n is cut to its first n bytes.
  std::memcpy(buf.data(), key.data(), std::min(key.size(), n));
  return buf;
}

// Lets unique_ptr release the context on the throwing paths too.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// ECB over `in`, appended to `out`; a last partial block is filled with zero bytes first.
void RunEcb(bool encrypt, std::string_view in, std::string_view key, AesKeySize size,
            bool stringRule, std::string& out) {
  auto k = BuildKey(key, size, stringRule);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), Cipher(size), nullptr, k.data(), nullptr,
                                encrypt ? 1 : 0) != 1) {
    throw AesError("AES initialisation failed");
  }
  // OpenSSL's own padding would add bytes when enciphering, and check and strip them when
  // deciphering; the zero fill below replaces it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // For 20 bytes, whole is 16 and total is 32; for 32 bytes both are 32, and for none both are 0.
  size_t whole = in.size() / kBlock * kBlock;
  size_t total = (in.size() + kBlock - 1) / kBlock * kBlock;
  size_t start = out.size();
  out.resize(start + total);
  // Taken after the resize, which may move the storage. For the same reason `in` must not point
  // into `out`.
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  auto update = [&](unsigned char* to, const unsigned char* from, size_t n) {
    // EVP_CipherUpdate takes an int length: go in bounded pieces.
    for (size_t done = 0; done < n;) {
      // The limit of 1 << 30 is a multiple of 16, so a piece never splits a block and outLen must
      // equal chunk.
      int chunk = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
      int outLen = 0;
      if (EVP_CipherUpdate(ctx.get(), to + done, &outLen, from + done, chunk) != 1 ||
          outLen != chunk) {
        // Takes back everything this call appended, leaving what the caller had before it.
        out.resize(start);
        throw AesError("AES block operation failed");
      }
      done += static_cast<size_t>(chunk);
    }
  };
  update(dst, src, whole);
  // Only enciphering gets here, since both decoding functions refuse input that is not whole
  // blocks.
  if (total > whole) {
    unsigned char last[kBlock] = {};
    std::memcpy(last, src + whole, in.size() - whole);
    update(dst + whole, last, kBlock);
  }
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string HexToBytes(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64EncodeLines(std::string_view bytes) {
  std::string out;
  // 57 input bytes make one line of 76 characters, which costs two more for the CR LF.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t lineLen = 0;
  auto put = [&](char c) {
    out += c;
    if (++lineLen == 76) {
      out += "\r\n";
      lineLen = 0;
    }
  };
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes: 77, 97, 110 gives 19, 22, 5, 46, which
    // is "TWFu".
    uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    put(kB64[v >> 18]);
    put(kB64[(v >> 12) & 63]);
    put(kB64[(v >> 6) & 63]);
    put(kB64[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero bits and '=' takes the place of the unused characters: the
    // single byte 77 gives "TQ==".
    uint32_t v = p[i] << 16 | (rest == 2 ? p[i + 1] << 8 : 0);
    put(kB64[v >> 18]);
    put(kB64[(v >> 12) & 63]);
    put(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

std::string Base64DecodeLenient(std::string_view text) {
  // Built once, on the first call, by inverting kB64; -1 marks a character outside the alphabet.
  static const auto kRev = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int n = 0;
  for (unsigned char c : text) {
    int v = kRev[c];
    if (v < 0) continue;
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++n == 4) {
      // The casts keep the low 8 bits, so the 24 collected bits come out as three bytes, highest
      // first.
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      n = 0;
    }
  }
  // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" is 1232, and 1232 >> 4 is
  // 77. Three hold 18 bits, of which the low 2 are dropped.
  if (n == 2) {
    out += static_cast<char>(acc >> 4);
  } else if (n == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>(acc >> 2);
  }
  return out;
}

std::string AesEncodeStr(std::string_view value, std::string_view key, AesKeySize keySize,
                         bool base64) {
  if (value.empty()) return {};
  std::string cipher;
  RunEcb(true, value, key, keySize, true, cipher);
  return base64 ? Base64EncodeLines(cipher) : BytesToHex(cipher);
}

std::string AesDecodeStr(std::string_view value, std::string_view key, AesKeySize keySize,
                         bool base64) {
  std::string cipher = base64 ? Base64DecodeLenient(value) : HexToBytes(value);
  // Text with no usable digits or characters gives an empty result, not an error.
  if (cipher.empty()) return {};
  if (cipher.size() % kBlock != 0) throw AesError("Invalid buffer size for decryption");
  std::string plain;
  RunEcb(false, cipher, key, keySize, true, plain);
  return plain;
}

bool AesEncodeStream(std::string_view source, std::string_view key, std::string* dest,
                     AesKeySize keySize) {
  // Thrown outside the try, so a null dest reaches the caller as an exception while cipher errors
  // become false.
  if (dest == nullptr) throw AesError("Dest stream not created.");
  try {
    // For 20 plain bytes the prefix holds 20 and the cipher text is 32 bytes, which lets the
    // reader cut off the 12 fill bytes.
    auto len = static_cast<int64_t>(source.size());
    char prefix[8];
    for (int i = 0; i < 8; ++i)
      prefix[i] = static_cast<char>(static_cast<uint64_t>(len) >> (8 * i));
    dest->append(prefix, 8);
    // With stringRule false a short AES-128 key is filled with zeros, so the string functions
    // cannot read this form with the same short key.
    RunEcb(true, source, key, keySize, false, *dest);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool AesDecodeStream(std::string_view source, std::string_view key, std::string* dest,
                     AesKeySize keySize) {
  if (dest == nullptr || source.size() < 8) return false;
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i)
    raw |= static_cast<uint64_t>(static_cast<unsigned char>(source[i])) << (8 * i);
  // A prefix with its top bit set turns negative here and is refused below.
  auto plainLen = static_cast<int64_t>(raw);
  std::string_view cipher = source.substr(8);
  if (cipher.empty() || cipher.size() % kBlock != 0) return false;
  // A length outside the deciphered bytes would hand out bytes that were never deciphered.
  if (plainLen < 0 || static_cast<uint64_t>(plainLen) > cipher.size()) return false;
  try {
    size_t start = dest->size();
    RunEcb(false, cipher, key, keySize, false, *dest);  // leaves *dest as it was on failure
    // Drops the fill bytes but keeps what the caller already had in *dest.
    dest->resize(start + static_cast<size_t>(plainLen));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tavro
