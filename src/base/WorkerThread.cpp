#include "base/WorkerThread.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "base/CpuAffinity.h"
#include "base/ULogger.h"

namespace tavro {

WorkerThread::WorkerThread(std::string name, std::function<void(std::stop_token)> body)
    : name_(std::move(name)) {
  thread_ = std::jthread([name = name_, body = std::move(body)](std::stop_token stop) {
    RunOnAllCpus();
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body(std::move(stop));
    } catch (const std::exception& e) {
      WriteLog(std::string(e.what()) + "=" + name + "=", ltError);
    } catch (...) {
      WriteLog("unknown exception=" + name + "=", ltError);
    }
  });
}

WorkerThread::WorkerThread(std::string name, std::function<void()> body)
    : WorkerThread(std::move(name), [body = std::move(body)](std::stop_token) { body(); }) {}

WorkerThread::~WorkerThread() {
  RequestStop();
  Join();
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    RequestStop();
    Join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void WorkerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace tavro
