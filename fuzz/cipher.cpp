// Deciphering outside input: both text forms of the string cipher and the stream form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Aes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view key = data[0] % 2 ? "73514gate" : "k3!Tz#9(pQ)w%x7v";
  auto keySize = static_cast<AesKeySize>(data[0] % 3);
  for (bool base64 : {true, false}) {
    try {
      std::string plain = AesDecodeStr(in, key, keySize, base64);
      if (plain.size() % 16 != 0) __builtin_trap();
    } catch (const AesError&) {
    }
  }
  std::string out = "x";
  if (AesDecodeStream(in, key, &out, keySize)) {
    // The plain bytes never exceed the deciphered blocks.
    if (out.size() - 1 > (in.size() < 8 ? 0 : in.size() - 8)) __builtin_trap();
  } else if (out != "x") {
    __builtin_trap();
  }
  return 0;
}
