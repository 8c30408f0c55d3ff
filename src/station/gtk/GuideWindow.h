// The owner's guide in a window of its own ("使用说明 - 吧台商品销售"), opened from the tray menu:
// the guide file read when the window is made, shown as formatted text, nothing run or loaded.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tavro {

inline constexpr const char* kGuideTitle = "使用说明 - 吧台商品销售";

class GuideWindow {
 public:
  // `guideFile`: the guide's path; "" or a file that cannot be read shows why instead.
  explicit GuideWindow(const std::string& guideFile);
  ~GuideWindow();
  GuideWindow(const GuideWindow&) = delete;
  GuideWindow& operator=(const GuideWindow&) = delete;

  void Present();
  // Closing only hides it.
  bool IsVisible() const;

 private:
  GtkWidget* window_ = nullptr;
};

}  // namespace tavro
