// The package's launcher (packaging/tavro) run as the menu and autostart entries run it: the
// script itself under /bin/sh, the station's program given through TAVRO_PROGRAM. Shared by the
// launcher's tests with stand-in programs (tests/launcher/) and with the real station
// (tests/launcher_gui/).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace tavro::test {

// Parent process id and state letter of `pid` from /proc; false when it is gone.
inline bool ProcessStat(pid_t pid, pid_t& parent, char& state) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  const std::string line(buf, static_cast<size_t>(n));
  size_t at = line.rfind(") ");  // the command name in parentheses may hold anything
  if (at == std::string::npos || at + 2 >= line.size()) return false;
  state = line[at + 2];
  parent = static_cast<pid_t>(std::strtol(line.c_str() + at + 4, nullptr, 10));
  return true;
}

// Living processes (not zombies) that are children of `parent` (any process when 0) and run the
// program file `exe` (any program when empty).
inline std::vector<pid_t> Processes(pid_t parent, const std::string& exe = {}) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t ppid = 0;
    char state = 0;
    if (!ProcessStat(pid, ppid, state) || state == 'Z') continue;
    if (parent != 0 && ppid != parent) continue;
    std::error_code linkError;
    if (exe.empty() || std::filesystem::read_symlink(e.path() / "exe", linkError).string() == exe) {
      found.push_back(pid);
    }
  }
  return found;
}

class LauncherRun {
 public:
  struct Options {
    std::string program;                                   // TAVRO_PROGRAM
    std::vector<std::string> args;                         // passed to the launcher
    std::string output;                                    // its standard output and error
    std::vector<std::pair<std::string, std::string>> env;  // more environment
    std::string workDir = "/";
  };

  explicit LauncherRun(const Options& o) {
    // Everything the child needs is made before fork: between fork and exec it only calls
    // what is safe there.
    const std::string script = SourceDir() + "/packaging/tavro";
    std::vector<std::string> argv{"tavro"};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::pair<std::string, std::string>> set = o.env;
    set.emplace_back("TAVRO_PROGRAM", o.program);
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = name == "TAVRO_LAUNCHER";
      for (const auto& kv : set) replaced = replaced || kv.first == name;
      if (!replaced) envp.push_back(entry);
    }
    for (const auto& [name, value] : set) envp.push_back(name + "=" + value);
    std::vector<char*> cargv, cenvp;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envp) cenvp.push_back(e.data());
    cenvp.push_back(nullptr);
    const rlimit noCore{0, 0};  // crashes the tests cause leave no core files behind
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);

    pid_ = fork();
    if (pid_ == 0) {
      const int out =
          open(o.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0) {
        _exit(126);
      }
      setrlimit(RLIMIT_CORE, &noCore);
      // The signals the launcher is tested with reach it as they would from a desktop session.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
      if (chdir(o.workDir.c_str()) != 0) _exit(126);
      execve(script.c_str(), cargv.data(), cenvp.data());
      _exit(127);
    }
  }

  // Whatever is still running is killed: the launcher stopped first, so that it starts nothing
  // more, then its children, then itself.
  ~LauncherRun() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGSTOP);
    for (pid_t child : Children()) kill(child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const { kill(pid_, sig); }

  // Living children of the launcher running `exe` (every living child when empty).
  std::vector<pid_t> Children(const std::string& exe = {}) const { return Processes(pid_, exe); }

  // The launcher's exit status (128 + N when a signal N ended it), or -1 when it has not ended
  // within the time-out.
  int Wait(std::chrono::milliseconds timeout) {
    if (!reaped_) {
      bool ended = Eventually([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout);
      if (!ended) return -1;
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace tavro::test
