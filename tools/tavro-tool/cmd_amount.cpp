// tavro-tool amount TEXT: the files that reading the amount plays, one per line.
#include <iostream>

#include "Command.h"
#include "voice/AmountReading.h"

namespace tavro::tool {
namespace {

int RunAmount(const Args& args) {
  if (args.size() != 1) throw UsageError("give exactly one amount");
  for (const std::string& file : AmountFiles(args[0])) std::cout << file << "\n";
  return 0;
}

const Register reg("amount", "amount TEXT", &RunAmount);

}  // namespace
}  // namespace tavro::tool
