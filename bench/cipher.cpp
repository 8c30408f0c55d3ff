// The payload cipher on 1 MiB next to raw OpenSSL EVP AES-128-ECB on the same buffers.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchFigure.h"
#include "base/Aes.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

// Throughput (MiB/s) of one timed round of `fn` over `bytes` bytes.
double Round(size_t bytes, const std::function<void()>& fn) {
  int iters = 0;
  auto start = Clock::now();
  auto end = start;
  // The body runs before the first check, so one call slower than 100 ms still gives a figure. The
  // clock is read after each call, and the last reading is what the rate is divided by, so running
  // past 100 ms does not skew it.
  do {
    fn();
    ++iters;
    end = Clock::now();
  } while (end - start < std::chrono::milliseconds(100));
  // Example: 200 calls on 1048576 bytes in 0.1 s give 2000 MiB/s.
  return bytes * iters / std::chrono::duration<double>(end - start).count() / (1 << 20);
}

// Best of several rounds for each candidate, the rounds interleaved so that load from other
// processes hits every candidate alike.
std::vector<double> Best(size_t bytes, const std::vector<std::function<void()>>& fns) {
  // Results keep the order of `fns`, since main picks them out by index. Any real rate beats the
  // initial 0.
  std::vector<double> best(fns.size(), 0);
  for (int round = 0; round < 9; ++round) {
    for (size_t i = 0; i < fns.size(); ++i) best[i] = std::max(best[i], Round(bytes, fns[i]));
  }
  return best;
}

// A volatile store has to be carried out, so the result sizes written here cannot be optimized
// away.
volatile size_t g_sink;

}  // namespace

int main() {
  // Exactly 16 characters: raw EVP reads 16 key bytes from the pointer and is given no length to
  // check.
  const std::string key = "k3!Tz#9(pQ)w%x7v";
  std::string plain(1 << 20, '\0');
  // 131 is odd, so each run of 256 bytes holds every byte value once: 7, 138, 13 and so on.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 + 7);

  // Reference: one EVP context over the whole buffer, output preallocated.
  std::string rawOut(plain.size(), '\0');
  auto raw = [&](int enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.data()), nullptr, enc);
    // 1 MiB is a multiple of the 16-byte block, so without padding the update call alone yields
    // the whole output and it fits rawOut exactly. It also lets raw(0) decrypt the plain bytes as
    // they are, since no padding has to be checked.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(rawOut.data()), &n,
                     reinterpret_cast<const unsigned char*>(plain.data()),
                     static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    g_sink = static_cast<size_t>(n);
  };
  std::string body;
  // Input for the decode candidate, made once outside the timed rounds.
  AesEncodeStream(plain, key, &body, AesKeySize::aks128);

  // Our callers keep their buffers between frames, as the reference keeps its output buffer.
  std::string out;
  out.reserve(plain.size() + 64);
  std::string b64 = AesEncodeStr(plain, key, AesKeySize::aks128, true);
  auto r = Best(plain.size(),
                {
                    [&] { raw(1); },
                    [&] { raw(0); },
                    [&] {
                      out.clear();
                      AesEncodeStream(plain, key, &out, AesKeySize::aks128);
                      g_sink = out.size();
                    },
                    [&] {
                      out.clear();
                      AesDecodeStream(body, key, &out, AesKeySize::aks128);
                      g_sink = out.size();
                    },
                    [&] { g_sink = AesEncodeStr(plain, key, AesKeySize::aks128, true).size(); },
                    [&] { g_sink = AesDecodeStr(b64, key, AesKeySize::aks128, true).size(); },
                });
  // The indexes follow the order of the lambdas above; inserting one there shifts these.
  double rawEnc = r[0], rawDec = r[1], ourEnc = r[2], ourDec = r[3], strEnc = r[4], strDec = r[5];

  std::printf("raw EVP AES-128-ECB encrypt 1 MiB : %8.0f MiB/s\n", rawEnc);
  std::printf("raw EVP AES-128-ECB decrypt 1 MiB : %8.0f MiB/s\n", rawDec);
  std::printf("AesEncodeStream 1 MiB             : %8.0f MiB/s  (%.2f x raw)\n", ourEnc,
              ourEnc / rawEnc);
  std::printf("AesDecodeStream 1 MiB             : %8.0f MiB/s  (%.2f x raw)\n", ourDec,
              ourDec / rawDec);
  std::printf("AesEncodeStr Base64 1 MiB         : %8.0f MiB/s\n", strEnc);
  std::printf("AesDecodeStr Base64 1 MiB         : %8.0f MiB/s\n", strDec);
  tavro::bench::PrintFigure("cipher.encode", ourEnc, "MiB/s",
                            tavro::bench::Ref(rawEnc, "MiB/s", "raw EVP"), ourEnc / rawEnc);
  tavro::bench::PrintFigure("cipher.decode", ourDec, "MiB/s",
                            tavro::bench::Ref(rawDec, "MiB/s", "raw EVP"), ourDec / rawDec);
  // The smaller ratio counts: 0.95 for encode and 0.80 for decode print 0.80. The Base64 variants
  // stay out of it, as the raw run has no counterpart.
  std::printf(
      "cipher: ratio %.2f (reference: raw OpenSSL EVP AES-128-ECB, worse of encode/decode)\n",
      std::min(ourEnc / rawEnc, ourDec / rawDec));
  return 0;
}
