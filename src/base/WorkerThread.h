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
  // exception leaving `body` is logged as "<what>=<name>=" and ends the thread only. The log
  // writer's own flush threads catch everything themselves: their failures must not go back into
  // the logger.
  WorkerThread(std::string name, std::function<void(std::stop_token)> body);
  WorkerThread(std::string name, std::function<void()> body);
  // RequestStop, then Join; on the thread itself (a body that ends its own owner), Detach.
  ~WorkerThread();
  WorkerThread(WorkerThread&&) noexcept = default;
  // Stops and joins the thread this one held before taking `other`'s.
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Sets the stop token the body sees; the body decides how soon it notices.
  void RequestStop() { thread_.request_stop(); }
  // Waits for the body to end; nothing when not started, already joined or detached, or called
  // from the thread itself (a body that ends its own owner must not wait for itself).
  void Join();
  // Lets the body run on by itself and end when it will; later calls on this object no longer
  // reach it (nor its stop token). Only for a body that may be stuck in a call nobody can
  // interrupt and that owns everything it still uses.
  void Detach();
  std::stop_token StopToken() const { return thread_.get_stop_token(); }
  bool Running() const { return thread_.joinable(); }
  std::thread::id Id() const { return thread_.get_id(); }
  const std::string& Name() const { return name_; }

 private:
  void End() noexcept;

  std::string name_;
  std::jthread thread_;
};

}  // namespace tavro
