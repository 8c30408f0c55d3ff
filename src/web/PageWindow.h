// What the page functions need of the main window. The GTK main window implements it; the page
// functions reach the window only through it. Every method is called on the main thread, from the
// main loop (never from inside a browser signal), one page call at a time.
#pragma once

#include <functional>

namespace tavro {

class PageWindow {
 public:
  virtual ~PageWindow() = default;

  // JsMoveFrm: let the window manager move the window with the mouse (the button that is down
  // now). `done` runs once, on the main thread, when the button is released; the page waits for
  // it while the main loop keeps running.
  virtual void DragMove(std::function<void()> done) = 0;
  // JsMinFrm, JsMaxFrm: set the window state.
  virtual void Minimize() = 0;
  virtual void Maximize() = 0;
  // JsCloseFrm: hide the window (no task-bar entry); the program keeps running in the tray.
  virtual void Hide() = 0;
  // JsActiveFrm: raise the window above the others without leaving it on top, then give the
  // keyboard focus to the page. Neither shows a hidden window nor restores a minimized one.
  virtual void BringToFrontAndFocusPage() = 0;
  // JsLoginSaveAccWbid: ResizeAfterLogin: 1200 x 780 outer size, centred on the primary screen,
  // redrawn at the new size before returning.
  virtual void ResizeAfterLogin() = 0;
  // JsExitExe: close the window, which ends the program. Called after the page has had its answer;
  // it must not destroy the browser view from inside the call (end the main loop, or destroy on a
  // later turn of it).
  virtual void Close() = 0;
};

}  // namespace tavro
