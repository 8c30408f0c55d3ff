// What the main window's logic asks of its window. The GTK window implements it; tests record it.
// Called on the main thread only.
#pragma once

#include <string>

namespace tavro {

// The status label's two texts: the link is up, the link is down.
inline constexpr const char* kConnectedLabel = "以连接";
inline constexpr const char* kDisconnectedLabel = "断开连接";

class NotificationView {
 public:
  virtual ~NotificationView() = default;
  // A non-modal alert at the top right of the screen (300 × 200, no buttons).
  virtual void ShowAlert(const std::string& caption, const std::string& text, int imageIndex) = 0;
  // The status label of the developer toolbar.
  virtual void SetStatusLabel(const std::string& text) = 0;
  // Runs script text in the page; the result is not used.
  virtual void RunScript(const std::string& script) = 0;
};

}  // namespace tavro
