// The browser host: the page view on WebKitGTK with the station's settings, the page start-up, the
// end-of-load notice, and scripts run in the page. Everything runs on the main thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <webkit2/webkit2.h>

#include "web/gtk/PageBridge.h"

namespace tavro {

// The browser engine cannot start; what() is the message shown to the user.
class EWebEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Mozilla/5.0 (...) Safari/537.36 TavroWebHost/1.0".
std::string StationUserAgent();
// File name of the engine library this process uses ("libwebkit2gtk-4.1.so.0").
std::string WebEngineLibraryName();
// "Load <library> Error,Please check the file!".
std::string WebEngineErrorMessage();
// Why the engine cannot start from the helper folder `helperDir` (its web and network process
// programs missing or not runnable), or nothing when it can. Without an argument: the folder the
// engine library uses.
std::optional<std::string> WebEngineProblem(const std::string& helperDir);
std::optional<std::string> WebEngineProblem();

class TWebHost {
 public:
  // Creates the page view: user agent, cookies kept in "<executable's folder>WebData/", zoom
  // 100 %, white background, drawn without the GPU. Throws EWebEngineError when the engine's
  // programs are missing. `functions` runs the page's calls (see TPageBridge).
  explicit TWebHost(TPageBridge::Handler functions);
  ~TWebHost();
  TWebHost(const TWebHost&) = delete;
  TWebHost& operator=(const TWebHost&) = delete;

  // The page view, to put in the window (owned by the host until then: the host keeps a ref).
  GtkWidget* Widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* View() const { return view_; }

  // The page start-up, once: SetConfig.ini con/jfserverip into ForwardHost, the 22 functions
  // bound for the café's origins, then con/httpurl loaded (an address without a scheme as
  // http://). Later calls do nothing.
  void InitWebPage();
  // Binds the 22 functions for the café's origins (PageOrigins::FromSettings) without loading
  // anything (InitWebPage does both).
  void BindFunctions();
  // Binds them again for the café's origins as the settings name them now (a new page address);
  // calls still waiting are answered with undefined. Documents loaded from now on get them.
  void RebindFunctions();
  void LoadUrl(const std::string& url);

  // Runs script text in the page; its result and any failure stay inside the engine. While a load
  // is under way (and before the first) the page cannot run it yet: scripts wait, in order, and
  // run when the load has ended, right after the load-end handler.
  void RunScript(const std::string& script);
  // Gives the keyboard focus to the page.
  void FocusPage();

  // Called at the end of every load, successful or not, with its address. Scripts it runs come
  // after those that waited for the load.
  void SetLoadEndHandler(std::function<void(const std::string& uri)> handler) {
    onLoadEnd_ = std::move(handler);
  }
  // Called when the engine's web process ends before any load has ended (it cannot start), with
  // the message for the user. When it ends later, the page is reloaded (at most once in 10 s).
  void SetEngineFailedHandler(std::function<void(const std::string& message)> handler) {
    onEngineFailed_ = std::move(handler);
  }
  bool FirstLoadEnded() const { return loadsEnded_ > 0; }
  int LoadsEnded() const { return loadsEnded_; }

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);
  void LoadEnded();
  bool PageCanRunScripts() const;
  void Evaluate(const std::string& script);

  TPageBridge::Handler functions_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<TPageBridge> bridge_;
  bool initDone_ = false;
  int loadsEnded_ = 0;
  bool loading_ = false;
  std::deque<std::string> waitingScripts_;
  std::optional<std::chrono::steady_clock::time_point> lastCrashReload_;
  std::function<void(const std::string&)> onLoadEnd_;
  std::function<void(const std::string&)> onEngineFailed_;
};

}  // namespace tavro
