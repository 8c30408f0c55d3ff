// The station's worker threads (link, sound, command server, log writer, page I/O, probes) all
// start here, so none forgets what each needs: every processor back (see CpuAffinity.h), a name
// that shows in ps and gdb, and an exception that escapes its body logged rather than ending the
// program. The owner stops and joins its thread: the destructor requests the stop and joins.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tavro {

class WorkerThread {
 public:
  WorkerThread() = default;
  // Starts `body` at once. `name` is at most 15 bytes (longer names are cut for the kernel); an
  // exception leaving `body` is logged as "<what>=<name>=" and ends the thread only.
  WorkerThread(std::string name, std::function<void(std::stop_token)> body);
  WorkerThread(std::string name, std::function<void()> body);
  // RequestStop, then Join.
  ~WorkerThread();
  WorkerThread(WorkerThread&&) noexcept = default;
  // Stops and joins the thread this one held before taking `other`'s.
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Sets the stop token the body sees; the body decides how soon it notices.
  void RequestStop() { thread_.request_stop(); }
  // Waits for the body to end; nothing when not started, already joined, or called from the
  // thread itself (a body that ends its own owner must not wait for itself).
  void Join();
  std::stop_token StopToken() const { return thread_.get_stop_token(); }
  bool Running() const { return thread_.joinable(); }
  std::thread::id Id() const { return thread_.get_id(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::jthread thread_;
};

}  // namespace tavro
