// tavro-tool frame: billing-server frames as JSON and back, by the station's own frame code.
//   frame encode: JSON objects on standard input (one per line, or one spread over several
//                 lines) -> one frame per line in upper-case hexadecimal.
//   frame decode: hexadecimal on standard input (frames back to back, white space ignored)
//                 -> one JSON line per frame.
#include <unistd.h>

#include <iostream>

#include "Command.h"
#include "base/Aes.h"
#include "base/Json.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"
#include "base/StationSettings.h"
#include "link/FrameJson.h"

namespace tavro::tool {
namespace {

int RunFrame(const Args& argsIn) {
  Args args = argsIn;
  std::string keyOption = TakeOption(args, "--key", "");
  std::string from = TakeOption(args, "--from", "server");
  if (args.size() != 1 || (args[0] != "encode" && args[0] != "decode")) {
    throw UsageError("say encode or decode");
  }
  if (from != "server" && from != "station") throw UsageError("--from must be server or station");
  // Settings of the current folder, as the station reads its own.
  const std::string folder = UseCurrentFolder();
  LoadCodePage(folder);
  std::string key =
      keyOption.empty() ? LoadStationSettings(folder).frameKey : Utf8ToNarrow(keyOption);
  std::string input = ReadStdin();

  if (args[0] == "encode") {
    auto whole = JsonParse(input);
    std::vector<Json> specs;
    if (whole) {
      specs.push_back(*whole);
    } else {
      size_t start = 0;
      while (start < input.size()) {
        size_t nl = input.find('\n', start);
        std::string line = input.substr(start, nl == std::string::npos ? nl : nl - start);
        start = nl == std::string::npos ? input.size() : nl + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto j = JsonParse(line);
        if (!j) throw std::runtime_error("not JSON: " + line);
        specs.push_back(*j);
      }
    }
    for (const Json& spec : specs) std::cout << BytesToHex(EncodeFrameJson(spec, key)) << "\n";
    return std::cout.flush() ? 0 : 1;
  }

  std::string hex;
  for (char c : input) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += c;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      throw std::runtime_error("input is not hexadecimal");
    }
  }
  if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hexadecimal digits");
  FrameCutter cutter;
  cutter.Feed(HexToBytes(hex));
  auto dir = from == "station" ? FrameDirection::FromStation : FrameDirection::ToStation;
  std::string frame;
  for (;;) {
    auto r = cutter.Next(frame);
    if (r == FrameCutter::Result::Broken) throw std::runtime_error("broken frame length");
    if (r == FrameCutter::Result::NeedMore) break;
    std::cout << JsonAsciiDump(DescribeFrame(frame, key, dir)) << "\n";
  }
  if (cutter.Buffered() != 0) throw std::runtime_error("incomplete frame at the end of the input");
  return std::cout.flush() ? 0 : 1;
}

const Register reg("frame",
                   "frame encode|decode [--from server|station] [--key TEXT]   (JSON <-> frame "
                   "hex on standard input/output; key: keys.ini of the current folder)",
                   &RunFrame);

}  // namespace
}  // namespace tavro::tool
