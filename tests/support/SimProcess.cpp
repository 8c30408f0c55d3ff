/*
 * Runs a child program over two pipes and turns its output lines into a growing list of parsed
 * JSON values. The constructor forks and starts a reader thread; ReadLoop appends under the mutex
 * and signals the condition variable, while WaitFor scans the list from a caller's index and
 * sleeps on the same variable. Stop ends the child before joining the reader, which leaves its
 * loop only when the output pipe ends or fails. The simulator class adds its own command line and
 * a wait for the first event.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "TestSupport.h"

namespace tavro::test {

namespace {

std::vector<std::string> SimArgv(int port, std::vector<std::string> args) {
  std::vector<std::string> argv = {BinaryDir() + "/tavro-billing-sim", "--port",
                                   std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

SimProcess::SimProcess(int port, std::vector<std::string> args)
    : LineProcess(SimArgv(port, std::move(args))) {
  auto listening = WaitFor(IsEvent("listening"));
  if (!listening) {
    Stop();
    throw std::runtime_error("simulator did not start");
  }
  // The port comes from the event, not from the argument, because with port 0 only the child knows
  // which one it got.
  port_ = static_cast<int>(JsonInt(*listening, "port"));
}

LineProcess::LineProcess(const std::vector<std::string>& argvIn, const std::string& cwd) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps these descriptors out of any other program started meanwhile; the copies
  // that dup2 makes on 0 and 1 lack the flag and so survive execv.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv = argvIn;
  std::string exe = argv[0];
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child holds the test's output pipe: if the test dies without its destructors (a
    // sanitizer stopping it, a crash), the child must go too, or ctest waits on the pipe forever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // id shows it.
    if (getppid() != parent) _exit(125);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    // The folder changes before execv, so a relative argv[0] is looked up from `cwd`.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(exe.c_str(), cargv.data());
    _exit(127);
  }
  // The parent must drop the child's ends: with its own copy of the output's write end open, the
  // reader would never see the end of the pipe.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  reader_ = std::thread([this] { ReadLoop(); });
}

LineProcess::~LineProcess() {
  Stop();
}

// Calling it again is harmless: the first call leaves pid_ and both descriptors at -1 and the
// thread joined, so a second one only returns -1.
int LineProcess::Stop(int sig) {
  int result = -1;
  if (pid_ > 0) {
    kill(pid_, sig);
    int status = 0;
    // Bounded: SIGKILL after 5 s.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
      } else {
        usleep(10000);
      }
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    // Exit status 3 gives 3; an end by signal 15 gives 128 + 15 = 143.
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (in_ >= 0) close(in_), in_ = -1;
  // The join comes before closing out_, so the reader never reads from a closed or reused
  // descriptor.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_), out_ = -1;
  return result;
}

void LineProcess::Send(const std::string& line) {
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  while (left > 0) {
    // A pipe may take only part of a long line, so the rest is offered again.
    ssize_t n = write(in_, p, left);
    if (n <= 0) throw std::runtime_error("cannot write to the child process");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void LineProcess::ReadLoop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or half of one; an unfinished tail stays in buf for the
    // next read.
    while ((nl = buf.find('\n')) != std::string::npos) {
      auto j = JsonParse(std::string_view(buf).substr(0, nl));
      buf.erase(0, nl + 1);
      // Output that is not JSON is dropped and takes no index.
      if (!j) continue;
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(*j));
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Waiters wake and fail at once instead of sitting out their time-out when the child is gone.
  eof_ = true;
  cv_.notify_all();
}

std::optional<Json> LineProcess::WaitFor(const std::function<bool(const Json&)>& match, size_t from,
                                         std::chrono::milliseconds timeout, size_t* index) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t i = from;
  for (;;) {
    for (; i < lines_.size(); ++i) {
      // The matcher runs with the mutex held, so it must not call Lines, LineCount or WaitFor on
      // this object.
      if (match(lines_[i])) {
        if (index) *index = i;
        return lines_[i];
      }
    }
    if (eof_) return std::nullopt;
    // A line that arrived just as the time ran out leaves i below the size, so it is still
    // examined before giving up.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::vector<Json> LineProcess::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t LineProcess::LineCount() {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

// Station 0 matches lines of any station, including those without one.
std::function<bool(const Json&)> IsEvent(const std::string& event, int station) {
  return [=](const Json& j) {
    return JsonText(j, "event") == event && (station == 0 || JsonInt(j, "station") == station);
  };
}

std::function<bool(const Json&)> IsFrame(uint32_t msgId, int station) {
  return [=](const Json& j) {
    return JsonText(j, "event") == "frame" && JsonInt(j, "Msg_Id") == msgId &&
           (station == 0 || JsonInt(j, "station") == station);
  };
}

}  // namespace tavro::test
