// The one-time hint at the first start: a small note beside the tray icon that says the
// settings and the guide are in the icon's menu. It closes at its button or by itself.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tavro {

inline constexpr const char* kTrayHintTitle = "提示 - 吧台商品销售";
inline constexpr const char* kTrayHintText =
    "吧台商品销售在托盘中运行：右键点击托盘图标，可打开“设置”（计费服务器、收银页面、打印机）"
    "和“使用说明”；左键点击可隐藏或显示主窗口。";
// How long the hint stays when nobody closes it.
inline constexpr guint kTrayHintSeconds = 60;

class TrayHint {
 public:
  // Shown at once next to `icon` (inside the work area), without taking the keyboard focus.
  TrayHint(GtkStatusIcon* icon, const std::string& text);
  ~TrayHint();
  TrayHint(const TrayHint&) = delete;
  TrayHint& operator=(const TrayHint&) = delete;

  bool IsVisible() const;

 private:
  GtkWidget* window_ = nullptr;
  guint timer_ = 0;
};

}  // namespace tavro
