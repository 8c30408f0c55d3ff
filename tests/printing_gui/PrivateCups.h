// A private CUPS server for tests and benchmarks of printing: started from a temporary folder on a
// free loopback port, and stopped (by its own process id) when the object goes. Header-only so the
// benchmarks can use it too.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/FreePort.h"

namespace tavro::test {

// A child process stopped with SIGTERM (SIGKILL after two seconds) when the object goes.
class Child {
 public:
  Child() = default;
  // Starts argv[0] (searched in PATH) with the given arguments; `keepFd` stays open in the child.
  explicit Child(const std::vector<std::string>& argv, int keepFd = -1) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A PPD of our own for a queue that keeps each job as PDF: only pdftopdf runs, and its output goes
// to the queue's device unchanged. Roll paper of any size. The demo's printer queue uses it too.
#ifdef TAVRO_SOURCE_DIR
inline const std::string kPdfKeepingPpdFile = TAVRO_SOURCE_DIR "/demo/printer/tavro-pdf.ppd";
#else
inline const std::string kPdfKeepingPpdFile = TAVRO_BENCH_SOURCE_DIR "/demo/printer/tavro-pdf.ppd";
#endif

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a command through the shell; returns its standard output, throws on a non-zero status.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// cupsd from a temporary folder on a free loopback port. While the object lives CUPS_SERVER
// points at it and PRINTER/LPDEST are cleared, so libcups and the lp tools of this process talk
// only to it.
class PrivateCups {
 public:
  PrivateCups() {
    char tmpl[] = "/tmp/tavro-cups-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    try {
      Start();
    } catch (...) {
      child_.reset();
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      throw;
    }
    for (const char* name : {"CUPS_SERVER", "PRINTER", "LPDEST"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("CUPS_SERVER", server_.c_str(), 1);
    unsetenv("PRINTER");
    unsetenv("LPDEST");
  }

 private:
  void Start() {
    // cupsd runs filters as lp, which must reach the spool and the output folder.
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd", "out"}) {
      std::filesystem::create_directories(dir_ + "/" + sub);
    }
    chmod((dir_ + "/out").c_str(), 0777);
    port_ = FreeLoopbackPort();
    server_ = "127.0.0.1:" + std::to_string(port_);
    WriteText(dir_ + "/cupsd.conf",
              "Listen " + server_ +
                  "\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                  "MaxJobs 0\nPreserveJobHistory Yes\nPreserveJobFiles No\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                  "  </Limit>\n</Policy>\n");
    WriteText(dir_ + "/cups-files.conf",
              "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
                  "/spool/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ +
                  "/state\nErrorLog " + dir_ + "/log/error_log\nAccessLog " + dir_ +
                  "/log/access_log\nPageLog " + dir_ +
                  "/log/page_log\nFileDevice Yes\nUser lp\nGroup lp\nSystemGroup root\n"
                  "DataDir /usr/share/cups\nServerBin /usr/lib/cups\n");
    std::filesystem::copy_file(kPdfKeepingPpdFile, dir_ + "/ppd/tavro-pdf.ppd");
    child_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/sbin/cupsd", "-f", "-c", dir_ + "/cupsd.conf", "-s", dir_ + "/cups-files.conf"});
    WaitReady();
  }

 public:
  ~PrivateCups() {
    child_.reset();
    for (const auto& [name, v] : saved_) {
      if (v) {
        setenv(name.c_str(), v->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::string& Server() const { return server_; }
  const std::string& Dir() const { return dir_; }

  // Adds an accepting queue whose jobs land, as PDF, in the returned file.
  std::string AddQueue(const std::string& name, bool makeDefault = false) {
    std::string out = dir_ + "/out/" + std::to_string(++queues_) + ".pdf";
    Shell("lpadmin -h " + server_ + " -p " + Quote(name) + " -E -v " + Quote("file://" + out) +
          " -P " + Quote(dir_ + "/ppd/tavro-pdf.ppd") + " 2>&1");
    if (makeDefault) Shell("lpadmin -h " + server_ + " -d " + Quote(name) + " 2>&1");
    return out;
  }
  // Makes a queue refuse new jobs.
  void Reject(const std::string& name) {
    Shell("cupsreject -h " + server_ + " " + Quote(name) + " 2>&1");
  }
  // Pauses a queue (it still takes jobs and keeps them) or resumes it.
  void Pause(const std::string& name) {
    Shell("cupsdisable -h " + server_ + " " + Quote(name) + " 2>&1");
  }
  void Resume(const std::string& name) {
    Shell("cupsenable -h " + server_ + " " + Quote(name) + " 2>&1");
  }
  // Waits until `file` holds a whole PDF (bounded); returns its text through pdftotext, or "" when
  // nothing arrived in time.
  std::string WaitPdfText(const std::string& file, int timeoutMs = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string pdf = ReadText(file);
      if (pdf.size() > 8 && pdf.compare(0, 5, "%PDF-") == 0 &&
          pdf.find("%%EOF", pdf.size() > 64 ? pdf.size() - 64 : 0) != std::string::npos) {
        // The backend may still be writing (a PDF can hold an early %%EOF) or be replacing the
        // file with the next job: a file pdftotext cannot read yet is read again.
        try {
          return Shell("pdftotext -enc UTF-8 " + Quote(file) + " - 2>/dev/null");
        } catch (const std::exception&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  // Number of pages and the size of the first page in points, from pdfinfo.
  std::string PdfInfo(const std::string& file) {
    return Shell("pdfinfo " + Quote(file) + " 2>/dev/null");
  }

 private:
  void WaitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (ok) return;
      if (!child_->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("cupsd did not start: " + ReadText(dir_ + "/log/error_log"));
  }

  std::string dir_, server_;
  int port_ = 0;
  int queues_ = 0;
  std::unique_ptr<Child> child_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavro::test
