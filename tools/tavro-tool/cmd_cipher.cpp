// tavro-tool cipher: the station's payload cipher on standard input.
#include <iostream>

#include "Command.h"
#include "base/Aes.h"
#include "base/Narrow.h"

namespace tavro::tool {
namespace {

// Matches the text exactly, with no number parsing, so "0128" or an empty value ends in the usage
// error instead of falling back to some size.
AesKeySize ParseSize(const std::string& s) {
  if (s == "128") return AesKeySize::aks128;
  if (s == "192") return AesKeySize::aks192;
  if (s == "256") return AesKeySize::aks256;
  throw UsageError("--size must be 128, 192 or 256");
}

// Takes the options out first, so that only the verb may remain: "encode --key k --form hex"
// leaves {"encode"}. A mistyped option stays in args and fails the size test below.
int RunCipher(const Args& argsIn) {
  Args args = argsIn;
  std::string key = TakeOption(args, "--key", "");
  AesKeySize size = ParseSize(TakeOption(args, "--size", "128"));
  std::string form = TakeOption(args, "--form", "");
  if (args.size() != 1 || (args[0] != "encode" && args[0] != "decode")) {
    throw UsageError("say encode or decode");
  }
  // There is no default form: a missing --form arrives here as an empty string and is refused,
  // before standard input is read.
  if (form != "base64" && form != "hex" && form != "stream") {
    throw UsageError("--form must be base64, hex or stream");
  }
  bool encode = args[0] == "encode";
  // Keys are narrow strings: the bytes a peer uses are the code page's.
  std::string narrowKey = Utf8ToNarrow(key);
  std::string input = ReadStdin();
  std::string output;
  // The stream functions report failure by their return value, the text forms by throwing
  // AesError. Both paths end in exit status 1, apart from the 2 of a usage error.
  if (form == "stream") {
    bool ok = encode ? AesEncodeStream(input, narrowKey, &output, size)
                     : AesDecodeStream(input, narrowKey, &output, size);
    if (!ok) {
      std::cerr << "tavro-tool cipher: input is not a valid enciphered stream\n";
      return 1;
    }
  } else {
    try {
      output = encode ? AesEncodeStr(input, narrowKey, size, form == "base64")
                      : AesDecodeStr(input, narrowKey, size, form == "base64");
    } catch (const AesError& e) {
      std::cerr << "tavro-tool cipher: cannot decipher: " << e.what() << "\n";
      return 1;
    }
  }
  // Written with an explicit length because deciphered or stream output may hold zero bytes. No
  // newline is added, so the output can be piped straight into the opposite command.
  std::cout.write(output.data(), static_cast<std::streamsize>(output.size()));
  return std::cout.flush() ? 0 : 1;
}

const Register reg("cipher",
                   "cipher encode|decode --key TEXT [--size 128|192|256] --form base64|hex|stream"
                   "   (bytes on standard input, result on standard output)",
                   &RunCipher);

}  // namespace
}  // namespace tavro::tool
