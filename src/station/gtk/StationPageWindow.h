// The page functions' window operations on the station's GTK main window, with the keyboard focus
// going to the browser's page view.
#pragma once

#include "station/gtk/MainWindow.h"
#include "web/PageWindow.h"
#include "web/gtk/WebHost.h"

namespace tavro {

class StationPageWindow : public PageWindow {
 public:
  StationPageWindow(MainWindow& window, WebHost& host) : window_(window), host_(host) {}

  void DragMove(std::function<void()> done) override { window_.DragMove(std::move(done)); }
  void Minimize() override { window_.Minimize(); }
  void Maximize() override { window_.Maximize(); }
  void Hide() override { window_.Hide(); }
  void BringToFrontAndFocusPage() override { window_.BringToFrontAndFocus(host_.Widget()); }
  void ResizeAfterLogin() override { window_.ResizeAfterLogin(); }
  void Close() override { window_.Close(); }

 private:
  MainWindow& window_;
  WebHost& host_;
};

}  // namespace tavro
