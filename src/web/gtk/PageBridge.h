// The station's side of the page bridge on a WebKitGTK view: injects the functions' definitions
// at the start of every document, top frame or inner frame, of one of the café's origins (and of
// no other), and answers their prompt() requests. Calls are recognised by the head of this run.
// The view's other dialogs are the bridge's too: the café's documents' own alert, confirm and
// prompt (tagged by the injected script) are shown by the station (PageDialog); those of any
// other frame are suppressed and logged; leaving a page is always confirmed. A call is refused
// (undefined, logged once per page) unless both the view's current page and the calling document
// are of the café's origins. Short calls are answered inside the view's "script-dialog" signal;
// long work is started from the main loop once the signal has returned and answered when it ends,
// so the window keeps running meanwhile.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/Json.h"
#include "base/PageOrigins.h"
#include "web/PageBridgeProtocol.h"
#include "web/PageFunctionTable.h"
#include "web/PageValue.h"
#include "web/gtk/PageDialog.h"

namespace tavro {

// The engine's URL patterns that match the documents of `origins` (hosts on every port).
std::vector<std::string> OriginUrlPatterns(const PageOrigins& origins);

class PageBridge {
 public:
  // Runs one call on the main thread; answers through `reply` exactly once, at once or later.
  using Handler = std::function<void(std::string_view name, const Json& args, PageReply reply)>;

  // `table` must outlive the bridge. Binding takes effect for documents loaded from now on.
  PageBridge(WebKitWebView* view, std::span<const PageFunctionInfo> table, PageOrigins origins,
             Handler handler);
  // Calls still waiting are answered with undefined.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // How often a long call that its gate holds back is looked at again.
  static constexpr unsigned kLongCallRetryMs = 20;
  // Long calls wait while `mayRun` says no (empty: they never wait); the page waits with them.
  void SetLongCallGate(std::function<bool()> mayRun) { gate_ = std::move(mayRun); }

  // True while the page waits on the station: a call not answered yet, or one of the café's
  // dialogs open. Its web process runs nothing else meanwhile.
  bool HoldsPage() const;

  // The head of this run's requests (tests).
  const std::string& Head() const { return head_; }

 private:
  struct Pending;
  struct LongCall {
    std::shared_ptr<Pending> pending;
    std::string name;
    Json args;
  };

  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  bool Refused(const BridgeCall& call);
  static gboolean OnIdle(gpointer self);
  gboolean ScriptDialog(WebKitScriptDialog* dialog);
  gboolean OtherDialog(WebKitScriptDialog* dialog, std::string_view message);
  void RunLongCall();
  static void Answer(Pending& p, const std::string& text);
  static PageReply ReplyTo(std::shared_ptr<Pending> p);

  WebKitWebView* view_;
  std::span<const PageFunctionInfo> table_;
  PageOrigins origins_;
  Handler handler_;
  std::string head_;
  std::string dialogHead_;
  std::vector<std::unique_ptr<PageDialog>> dialogs_;
  int foreignDialogs_ = 0;  // on the page shown now
  WebKitUserScript* script_ = nullptr;
  gulong signalId_ = 0;
  gulong loadSignalId_ = 0;
  bool refusalLogged_ = false;  // for the page shown now
  std::string checkedPage_, checkedOrigin_;
  bool checkedPageAllowed_ = false, checkedOriginAllowed_ = false;
  guint idleId_ = 0;
  std::function<bool()> gate_;
  std::deque<LongCall> longCalls_;
  std::vector<std::weak_ptr<Pending>> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavro
