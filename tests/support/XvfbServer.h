// A private X server for GUI tests: Xvfb on a display number it picks itself, stopped on
// destruction. Sets DISPLAY for the process while it runs.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavro::test {

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "1600x1000x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace tavro::test
