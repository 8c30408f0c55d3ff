// The tray icon: it shows whether the billing link is up (tooltip "吧台商品销售 - 已连接" or
// "… - 未连接", and a greyed icon while not connected), a click hides the main window or brings
// it back; its menu: "设置", "使用说明", "退出" (closes).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavro {

class TrayIcon {
 public:
  // `iconFile`: the program's icon; a built-in picture when it cannot be read. Starts as not
  // connected.
  explicit TrayIcon(const std::string& iconFile);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool IsEmbedded() const;
  // The link's state: the tooltip and the picture follow it.
  void SetConnected(bool connected);
  // Payments cannot be recorded: greyed, and the tooltip says so whatever the link.
  void SetCannotRecord();
  // A standing problem (the voice does not work) added to the tooltip's state; empty: none.
  void SetProblemNote(const std::string& note);
  // A line the tooltip keeps under `key` (a setting the page changed at the last run, a command
  // port another program holds), below the state and the standing problem; empty text removes it.
  void SetNotice(const std::string& key, const std::string& text);
  GtkStatusIcon* StatusIcon() const;

  std::function<void()> onClick;  // ToggleFromTray
  std::function<void()> onExit;
  std::function<void()> onSettings;  // the menu's "设置"
  std::function<void()> onGuide;     // the menu's "使用说明"

 private:
  GObject* icon_ = nullptr;  // GtkStatusIcon
  GtkWidget* menu_ = nullptr;
  GdkPixbuf* connectedPix_ = nullptr;
  GdkPixbuf* disconnectedPix_ = nullptr;  // a greyed copy
  std::string state_;                     // the tooltip's state text
  std::string note_;
  std::vector<std::pair<std::string, std::string>> notices_;  // key, text
  void ShowTooltip();
};

// The tooltip texts.
inline constexpr const char* kTrayConnected = "吧台商品销售 - 已连接";
inline constexpr const char* kTrayDisconnected = "吧台商品销售 - 未连接";
inline constexpr const char* kTrayCannotRecord = "吧台商品销售 - 无法记录付款";

// The program's icon as a pixbuf (owned by the caller), from `file` or drawn when it is missing.
GdkPixbuf* LoadProgramIcon(const std::string& file);

}  // namespace tavro
