// tavro-tool play [--folder DIR] ENTRY...: plays sound-queue entries (file names or "=amount")
// through the station's own queue and player, and returns when all of them have played.
#include <chrono>
#include <iostream>
#include <memory>

#include "Command.h"
#include "base/ExeFolder.h"
#include "voice/SoundQueue.h"

namespace tavro::tool {
namespace {

int RunPlay(const Args& argsIn) {
  Args args = argsIn;
  std::string folder = TakeOption(args, "--folder", SoundFolder(ExeFolder()));
  std::string device = TakeOption(args, "--device", "default");
  if (args.empty()) throw UsageError("give at least one entry");
  if (!folder.empty() && folder.back() != '/') folder += '/';

  AlsaOutput::Options options;
  options.device = device;
  SoundQueue player(folder, std::make_shared<AlsaOutput>(options));
  for (const std::string& entry : args) player.AddList(entry);
  // Each file is bounded by the output's stall time-out, so this wait ends.
  while (!player.WaitIdle(std::chrono::seconds(1))) {
  }
  return 0;
}

const Register reg("play", "play [--folder DIR] [--device PCM] ENTRY...", &RunPlay);

}  // namespace
}  // namespace tavro::tool
