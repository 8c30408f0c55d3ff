// tavro-tool store check ID [MESSAGE]: asks the message-id store of the current folder (Buff.dat,
// created when missing) whether ID is new, recording it, exactly as the station does.
#include <unistd.h>

#include <iostream>

#include "Command.h"
#include "base/StationSettings.h"
#include "link/MessageIdStore.h"

namespace tavro::tool {
namespace {

int RunStore(const Args& args) {
  if (args.size() < 2 || args.size() > 3 || args[0] != "check") {
    throw UsageError("say check ID [MESSAGE]");
  }
  const StationSettings settings = LoadStationSettings(UseCurrentFolder());
  MessageIdStore store(settings.storePath, settings.storePassword);
  if (!store.IsOpen()) throw std::runtime_error(store.OpenError());
  bool repeat = store.CheckMsgId(args[1], args.size() == 3 ? args[2] : "");
  std::cout << (repeat ? "repeat" : "new") << "\n";
  return std::cout.flush() ? 0 : 1;
}

const Register reg("store",
                   "store check ID [MESSAGE]   (Buff.dat of the current folder: new or repeat)",
                   &RunStore);

}  // namespace
}  // namespace tavro::tool
