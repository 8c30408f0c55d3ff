#include "base/WorkerThread.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "base/CpuAffinity.h"
#include "base/Log.h"

namespace tavro {
namespace {

// Logging the escape must not throw in turn: that would end the program from a thread's last
// line.
void LogEscape(const char* what, const std::string& name) noexcept {
  try {
    LogError(name, what);
  } catch (...) {
  }
}

std::jthread Start(const std::string& name, std::function<void(std::stop_token)> body) {
  return std::jthread([name, body = std::move(body)](std::stop_token stop) {
    // Named first: a binding of the engine's threads that looks at this one in between leaves a
    // thread with a worker's name alone.
    char kernelName[16] = {};
    name.copy(kernelName, sizeof kernelName - 1);
    pthread_setname_np(pthread_self(), kernelName);
    RunOnAllCpus();
    try {
      body(std::move(stop));
    } catch (const std::exception& e) {
      LogEscape(e.what(), name);
    } catch (...) {
      LogEscape("unknown exception", name);
    }
  });
}

}  // namespace

// The thread is made in the initializer, not assigned in the body: a thread's start is ordered
// after the construction of its std::jthread only, so a body that looks at its owner (Id, Join)
// would otherwise race with the assignment.
WorkerThread::WorkerThread(std::string name, std::function<void(std::stop_token)> body)
    : name_(std::move(name)), thread_(Start(name_, std::move(body))) {}

WorkerThread::WorkerThread(std::string name, std::function<void()> body)
    : WorkerThread(std::move(name), [body = std::move(body)](std::stop_token) { body(); }) {}

WorkerThread::~WorkerThread() {
  End();
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    End();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void WorkerThread::End() noexcept {
  RequestStop();
  // std::jthread would join here too, and joining itself throws out of a destructor.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    Detach();
  } else {
    Join();
  }
}

void WorkerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerThread::Detach() {
  if (!thread_.joinable()) return;
  thread_.detach();
  // Lets go of the stop state too: nothing this owner does later reaches the body.
  thread_ = std::jthread();
}

}  // namespace tavro
