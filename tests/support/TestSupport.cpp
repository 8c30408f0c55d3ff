#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tavro::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl, so afterwards tmpl holds the real name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TodaysLog(LogType type) {
  auto logger = GlobalLogger();
  if (!logger) return {};
  logger->FlushAll();
  return TodaysLog(type, logger->Folder());
}

std::string TodaysLog(LogType type, const std::string& folder,
                      std::chrono::system_clock::time_point today) {
  try {
    return ReadFile(Logger(folder).FileNameFor(type, today));
  } catch (const std::exception&) {
    return {};
  }
}

ScopedLogFolder::ScopedLogFolder() : ownDir_(std::make_unique<TempDir>()) {
  MoveTo(ownDir_->Path());
}

ScopedLogFolder::ScopedLogFolder(const std::string& folder, LogClock clock)
    : clock_(std::move(clock)) {
  MoveTo(folder);
}

ScopedLogFolder::~ScopedLogFolder() {
  ResetGlobalLogger(nullptr);
}

void ScopedLogFolder::MoveTo(const std::string& folder) {
  logger_ = std::make_shared<Logger>(folder, clock_);
  ResetGlobalLogger(logger_);
}

std::string ScopedLogFolder::Text(LogType type) const {
  logger_->FlushAll();
  return TodaysLog(type, logger_->Folder(), clock_ ? clock_() : std::chrono::system_clock::now());
}

int ThreadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that has just ended has no name left to read.
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string RunCommand(const std::string& command, const std::string& input) {
  TempDir dir;
  std::string inFile = dir / "stdin";
  std::string outFile = dir / "stdout";
  WriteFile(inFile, input);
  // The parentheses make the redirections cover the whole command; in "a; b" they would otherwise
  // apply to b alone.
  std::string full = "(" + command + ") <'" + inFile + "' >'" + outFile + "'";
  int rc = std::system(full.c_str());
  std::string out = ReadFile(outFile);
  if (rc != 0) {
    // std::system returns a wait status, not the exit status: exit 2 arrives as 512 and is
    // unpacked here.
    throw std::runtime_error("command failed (" + std::to_string(WEXITSTATUS(rc)) +
                             "): " + command);
  }
  return out;
}

std::string XdotoolOnWindow(const std::string& args) {
  for (int attempt = 1;; ++attempt) {
    try {
      return RunCommand("xdotool " + args);
    } catch (const std::exception&) {
      // The fifth failure goes to the caller, after four pauses of 200 ms.
      if (attempt == 5) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

std::string SourceDir() {
  const char* s = std::getenv("TAVRO_SOURCE_DIR");
  // The environment variable wins over the path compiled in.
  return s ? s : TAVRO_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* s = std::getenv("TAVRO_BINARY_DIR");
  return s ? s : TAVRO_BINARY_DIR;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check catches a condition that came true during the final sleep, and gives a zero
  // time-out one try.
  return cond();
}

size_t RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // Skips the six characters of the label; strtoull passes the blanks and stops before the unit,
    // so "VmRSS:  5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace tavro::test
