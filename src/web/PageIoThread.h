// The thread of the page's network work (JsGetHttpSend's forwards), so that it never holds the
// main thread. Made and destroyed on the main thread by the page functions; the work posted to
// its executor runs on its own thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/WorkerThread.h"

namespace tavro {

// One thread running an I/O context for the page's network work, off the main thread.
class PageIoThread {
 public:
  PageIoThread();
  // Stops at once: pending work is dropped without its completions running; joins the thread.
  ~PageIoThread();
  PageIoThread(const PageIoThread&) = delete;
  PageIoThread& operator=(const PageIoThread&) = delete;
  boost::asio::any_io_executor Executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  WorkerThread thread_;  // last: stopped and joined before the context goes
};

}  // namespace tavro
