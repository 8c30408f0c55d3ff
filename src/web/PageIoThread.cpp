#include "web/PageIoThread.h"

#include <exception>

#include "web/PageFailureLog.h"

namespace tavro {

PageIoThread::PageIoThread()
    : work_(context_.get_executor()), thread_("tavro-page-io", [this] {
        // Completions catch their own failures; one that escapes must not end the station.
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& e) {
            LogFailure(e.what(), "TPageIoThread");
          }
        }
      }) {}

PageIoThread::~PageIoThread() {
  context_.stop();
  thread_.Join();
}

}  // namespace tavro
