// The browser host: the page view on WebKitGTK with the station's settings, the page start-up, the
// end-of-load notice, and scripts run in the page. Everything runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <webkit2/webkit2.h>

#include "base/Backoff.h"
#include "base/PageOrigins.h"
#include "web/gtk/PageBridge.h"
#include "web/gtk/PageConsole.h"

namespace tavro {

// The browser engine cannot start; what() is the message shown to the user.
class WebEngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command name of the engine's web processes as the kernel keeps it (cut at 15 characters).
inline constexpr const char* kWebProcessName = "WebKitWebProces";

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

class WebHost {
 public:
  // Creates the page view: user agent, cookies kept in "<folder>WebData/" (the station's folder,
  // with its trailing '/'), zoom 100 %, white background, drawn without the GPU, a context menu
  // for editing only. With
  // `devTools` (SetConfig.ini con/devtools=1) also WebKit's inspector and the page's console in
  // the log (PageConsole). Throws WebEngineError when the engine's programs are missing.
  // `functions` runs the page's calls (see PageBridge).
  WebHost(const std::string& folder, bool devTools, PageBridge::Handler functions);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // The page view, to put in the window (owned by the host until then: the host keeps a ref).
  GtkWidget* Widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* View() const { return view_; }

  // The page start-up, once: the page functions bound for the café's origins, then the page
  // address loaded (an address without a scheme as http://). Later calls do nothing.
  void LoadFirstPage(const std::string& pageAddress, const PageOrigins& origins);
  // Binds the page functions for the café's `origins` without loading anything (LoadFirstPage does
  // both). Once only: later calls do nothing.
  void BindFunctions(const PageOrigins& origins);
  // Binds them again for `origins` (a new page address); calls still waiting are answered with
  // undefined. Documents loaded from now on get them.
  void RebindFunctions(const PageOrigins& origins);
  void LoadUrl(const std::string& url);
  // The page address saved anew: retries, the error screen and its log entry use it from now on.
  void SetPageAddress(const std::string& pageAddress);

  // Runs script text in the page; its result and any failure stay inside the engine. While a load
  // is under way (and before the first) the page cannot run it yet: scripts wait, in order, and
  // run when the load has ended, right after the load-end handler.
  void RunScript(const std::string& script);
  // Gives the keyboard focus to the page.
  void FocusPage();

  // Called at the end of every load of a page, with its address. Scripts it runs come after
  // those that waited for the load.
  void SetLoadEndHandler(std::function<void(const std::string& uri)> handler) {
    onLoadEnd_ = std::move(handler);
  }
  // A load that fails (the page server down, a wrong address) does not end as a page: the host
  // shows its own error screen, logs the first failure of the outage, tries again after 1, 2, 4 …
  // 30 s (jittered, then every 30 s) (at once from the screen's "重试" button), and logs the load
  // that works. Scripts keep waiting meanwhile. Called each time the error screen is shown, with
  // the reason in plain Chinese. Cancelled and replaced loads are no failures.
  void SetLoadFailedHandler(std::function<void(const std::string& reason)> handler) {
    onLoadFailed_ = std::move(handler);
  }
  // Called when the configured page address, on its load, landed on another origin after its
  // redirects: that origin has been added to the café's (`origins`, all of them now) and the
  // functions are bound for it. Called inside the engine's load signal.
  void SetOriginAddedHandler(std::function<void(const PageOrigins& origins)> handler) {
    onOriginAdded_ = std::move(handler);
  }
  const PageOrigins& Origins() const { return origins_; }
  // Tries the failed load again now (the "重试" button); nothing without a failure.
  void RetryNow();
  bool ShowsErrorScreen() const;
  // The address of the error screen and of its button (tests).
  const std::string& ErrorScreenUri() const { return errorUri_; }
  const std::string& RetryUri() const { return retryUri_; }
  // Called when the engine's web process ends before any load has ended (it cannot start), with
  // the message for the user. When it ends later, the page is reloaded (at most once in 10 s).
  void SetEngineFailedHandler(std::function<void(const std::string& message)> handler) {
    onEngineFailed_ = std::move(handler);
  }
  // Loads of a page that have ended (failed loads and the error screen do not count).
  bool FirstLoadEnded() const { return loadsEnded_ > 0; }
  int LoadsEnded() const { return loadsEnded_; }
  bool DevTools() const { return devTools_; }
  // The page's long calls (PageBridge) wait while `mayRun` says no, looked at again every
  // PageBridge::kLongCallRetryMs: a receipt laid out in the page's process is printed first.
  void SetLongCallGate(std::function<bool()> mayRun);
  // The bridge once the functions are bound (tests).
  const PageBridge* Bridge() const { return bridge_.get(); }

  // The page's web process, for views that share it (the receipt renderer's): the page view while
  // that process is up (a document committed since it last ended), or null.
  WebKitWebView* ProcessView() const { return processUp_ ? view_ : nullptr; }
  // Changes with each document committed and each end of the process: either may mean another
  // process from then on.
  uint64_t ProcessGeneration() const { return processGeneration_; }
  // True while the process waits on the station (a call of the page's not answered yet, one of
  // its dialogs open) or the engine finds it unresponsive: other views in it do not move then.
  bool ProcessHeld() const;

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static gboolean OnRetryTimer(gpointer self);
  static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void LogRefusedDownload(const std::string& uri);
  // Whether the window may show `uri`: a page of the café's, the error screen, or the host's own
  // empty page.
  bool MayShow(const std::string& uri) const;
  // For the response to a main-frame load: whether the window may not show it (logged; the error
  // screen follows when nothing of the café's is shown); where the configured address's own load
  // landed after its redirects is taken as the café's instead.
  bool RefuseNavigation(const std::string& uri);
  void AdoptLandingOrigin(const std::string& uri);
  void LoadEnded();
  void LoadFailed();
  void StopRetryTimer();
  bool PageCanRunScripts() const;
  void Evaluate(const std::string& script);

  PageBridge::Handler functions_;
  std::function<bool()> longCallGate_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<PageConsole> console_;
  bool devTools_ = false;
  std::string pageAddress_;  // con/httpurl as written, for the error screen
  PageOrigins origins_;
  // The failure of the load under way (its address and error), set by the engine before the
  // load ends.
  struct Failure {
    std::string uri;
    std::string reason;
    std::string detail;
    bool abandoned = false;
  };
  std::optional<Failure> failure_;
  static Failure RefusedAddress(const std::string& url);
  // The failure to show for a café page on this machine whose port another account holds.
  std::optional<Failure> SquattedPage(const std::string& url) const;
  // A page that cannot be loaded is tried again after 1, 2, 4 … 30 s.
  std::string loggedAddress_;  // the address the outage's log entry named
  Backoff outage_{BackoffSchedule{std::chrono::seconds(1), std::chrono::seconds(2)}};
  std::string retryTarget_;
  std::string errorUri_, retryUri_;
  guint retryTimer_ = 0;
  bool anyLoadEnded_ = false;  // the web process has shown something
  // The address of the host's own load under way: the engine answers an empty address or a port
  // it refuses with an empty page, not a failure.
  std::optional<std::string> hostLoad_;
  bool initDone_ = false;
  int loadsEnded_ = 0;
  bool processUp_ = false;
  uint64_t processGeneration_ = 0;
  uint64_t loadsAsked_ = 0;  // LoadUrl calls, to notice one made by the load-end handler
  bool loading_ = false;
  std::deque<std::string> waitingScripts_;
  std::optional<std::chrono::steady_clock::time_point> lastCrashReload_;
  std::function<void(const std::string&)> onLoadEnd_;
  std::function<void(const std::string&)> onEngineFailed_;
  std::function<void(const std::string&)> onLoadFailed_;
  std::function<void(const PageOrigins&)> onOriginAdded_;
  WebKitWebContext* context_ = nullptr;  // the view's, not ref'd
  gulong downloadSignal_ = 0;
  bool downloadRefused_ = false;  // logged for the page shown now
  std::string shownPage_;         // the café's page committed in the window, "" for none
  bool refusedLoad_ = false;      // the load under way was stopped; failure_ says why
  bool ignoreLoadEnd_ = false;    // ...and the café's page stays as it was
};

}  // namespace tavro
