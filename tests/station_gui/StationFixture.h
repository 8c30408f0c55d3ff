// The real station under a private X server, as the station's GUI tests start it: its own folder
// (a copy of the program, a test page, templates, the voice pack), a loopback address of its own
// for the command server and the billing-server simulator, sound into a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "StationPage.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "base/IniFile.h"

namespace tavro::test {

namespace fs = std::filesystem;

// Number of lines a command prints (0 when it fails, as xdotool does when nothing matches).
inline int CountLines(const std::string& command) {
  try {
    std::string out = RunCommand(command + " 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  } catch (const std::exception&) {
    return 0;
  }
}

class StationFixture : public ::testing::Test {
 protected:
  // The suite's X server with a screen of `screen` ("1600x1000x24"), and the voice pack.
  static void StartDisplay(const std::string& screen) {
    xvfb_ = new XvfbServer(screen);
    voice_ = new TempDir;
    RunCommand(SourceDir() + "/tools/voice-pack/voice-pack " + voice_->Path() + "swav");
  }
  static void StopDisplay() {
    delete voice_;
    voice_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    // A loopback address of this test's own, so the fixed ports cannot collide.
    std::random_device rd;
    addr_ = "127." + std::to_string(rd() % 200 + 20) + "." + std::to_string(rd() % 250 + 1) + "." +
            std::to_string(rd() % 250 + 1);
    std::string d = dir_.Path();
    fs::copy_file(BinaryDir() + "/tavro", d + "tavro");
    fs::permissions(d + "tavro", fs::perms::owner_all, fs::perm_options::add);
    for (const char* f : {"assets/splash.png", "assets/tavro.png", "templates/spxiaoshou.rmf",
                          "templates/spjiaoban.rmf"}) {
      fs::copy_file(SourceDir() + "/" + f, d + fs::path(f).filename().string());
    }
    WriteFile(d + "StationPage.html", StationPage());
    fs::create_directory_symlink(voice_->Path() + "swav", d + "swav");
    // The first-start hint counts as shown: it would lie over what the tests click.
    WriteFile(d + "SetConfig.ini", "[con]\r\nhttpurl=file://" + d +
                                       "StationPage.html\r\n[web]\r\nport=8001\r\nbind=" + addr_ +
                                       "\r\n[station]\r\ntrayhint=1\r\n");
    WriteFile(d + "cofin.ini", "[msg]\r\nmsgurl=http://" + addr_ + "\r\n");
    WriteFile(d + "asound.conf", "pcm.!default { type file; slave.pcm { type null }; file \"" + d +
                                     "sound.raw\"; format \"raw\" }\n");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t Launch() {
    pid_t pid = fork();
    if (pid == 0) {
      std::string d = dir_.Path();
      setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
      setenv("HOME", d.c_str(), 1);
      setenv("ALSA_CONFIG_PATH", (d + "asound.conf").c_str(), 1);
      (void)!chdir("/");  // the station finds everything from its own folder, not the current one
      execl((d + "tavro").c_str(), "tavro", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  void Start() { pid_ = Launch(); }

  // Exit status of `pid`, or -1 when it has not ended within the time-out.
  static int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    int status = 0;
    bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Log() {
    std::string all;
    if (!fs::exists(dir_ / "tavro.Log")) return all;
    for (const auto& e : fs::directory_iterator(dir_ / "tavro.Log")) all += ReadFile(e.path());
    return all;
  }
  bool LogHas(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  // Runs a command in the page (see StationPage.html) and, unless told not to, waits until it is
  // done.
  void PageCommand(const std::string& verb, bool wait = true) {
    std::string n = std::to_string(++commands_);
    WriteIniString(dir_ / "cofin.ini", "test", "cmd", n + " " + verb);
    if (wait && verb != "exit") {
      ASSERT_TRUE(LogHas("done " + n)) << verb;
    }
  }
  int VisibleMainWindows() {
    return CountLines("xdotool search --onlyvisible --name '^吧台商品销售$'");
  }
  std::string Geometry() {
    return XdotoolOnWindow("search --onlyvisible --name '^吧台商品销售$' getwindowgeometry");
  }

  TempDir dir_;
  std::string addr_;
  pid_t pid_ = -1;
  int commands_ = 0;
  static inline XvfbServer* xvfb_ = nullptr;
  static inline TempDir* voice_ = nullptr;
};

}  // namespace tavro::test
