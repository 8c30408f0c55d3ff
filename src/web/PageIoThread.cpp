#include "web/PageIoThread.h"

#include <exception>

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kPageIoThreadTag = "TPageIoThread";

PageIoThread::PageIoThread()
    : work_(context_.get_executor()), thread_("tavro-page-io", [this] {
        // Completions catch their own failures; one that escapes must not end the station.
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& e) {
            LogError(kPageIoThreadTag, e.what());
          }
        }
      }) {}

PageIoThread::~PageIoThread() {
  context_.stop();
  thread_.Join();
}

}  // namespace tavro
