#include "web/gtk/PageBridge.h"

#include <algorithm>
#include <exception>

#include "base/Log.h"
#include "base/Narrow.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kPageBridgeTag = "TPageBridge";
namespace {

// Page dialogs of other frames logged per page; the rest are only counted.
constexpr int kMaxForeignDialogLogs = 20;
constexpr size_t kMaxLoggedDialogText = 200;

const char* DialogKind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "beforeunload";
  }
  return "dialog";
}

}  // namespace

// The engine's URL patterns for the café's origins: "scheme://host/*", "file:///folder/*". The
// patterns have no place for a port, so they let through every port of the host; the script
// itself then holds the port to the list.
std::vector<std::string> OriginUrlPatterns(const PageOrigins& origins) {
  std::vector<std::string> patterns;
  for (const std::string& origin : origins.List()) {
    if (origin.starts_with("file:///")) {
      patterns.push_back(origin + "*");
      continue;
    }
    const size_t hostAt = origin.find("://") + 3;
    std::string host = origin.substr(hostAt);
    if (host.front() != '[')
      host = host.substr(0, host.rfind(':'));
    else
      host = host.substr(0, host.find(']') + 1);
    patterns.push_back(origin.substr(0, hostAt) + host + "/*");
  }
  return patterns;
}

// One prompt request of the page, answered once.
struct PageBridge::Pending {
  WebKitScriptDialog* dialog = nullptr;
  bool held = false;  // we hold a reference and must close the dialog ourselves
  bool answered = false;
  // A call whose every reply is gone can never be answered otherwise: the page gets undefined.
  ~Pending() {
    if (dialog) Answer(*this, BridgeAnswer(PageValue::Undefined()));
  }
};

PageBridge::PageBridge(WebKitWebView* view, std::span<const PageFunctionInfo> table,
                       PageOrigins origins, Handler handler)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      table_(table),
      origins_(std::move(origins)),
      handler_(std::move(handler)),
      head_(BridgeHead(NewBridgeToken())),
      dialogHead_(DialogHead(NewBridgeToken())) {
  const std::string source = BuildBridgeScript(table_, head_, origins_.List(), dialogHead_);
  // The engine's own filter keeps the script, and with it the head, out of every document of
  // another origin; the script checks the origin once more, port included.
  const std::vector<std::string> patterns = OriginUrlPatterns(origins_);
  std::vector<const char*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  // An empty list would mean every address: a station without origins injects nowhere.
  if (allow.empty()) allow.push_back("tavro-none://none/*");
  allow.push_back(nullptr);
  script_ =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script_);
  signalId_ = g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  loadSignalId_ = g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
}

PageBridge::~PageBridge() {
  *alive_ = false;
  dialogs_.clear();  // answered as cancelled
  if (idleId_) g_source_remove(idleId_);
  for (auto& weak : pending_)
    if (auto p = weak.lock()) Answer(*p, BridgeAnswer(PageValue::Undefined()));
  g_signal_handler_disconnect(view_, signalId_);
  g_signal_handler_disconnect(view_, loadSignalId_);
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_),
                                            script_);
  webkit_user_script_unref(script_);
  g_object_unref(view_);
}

bool PageBridge::HoldsPage() const {
  for (const auto& weak : pending_)
    if (auto p = weak.lock(); p && !p->answered) return true;
  for (const auto& d : dialogs_)
    if (!d->Done()) return true;
  return false;
}

void PageBridge::Answer(Pending& p, const std::string& text) {
  if (p.answered) return;
  p.answered = true;
  webkit_script_dialog_prompt_set_text(p.dialog, text.c_str());
  if (p.held) {
    webkit_script_dialog_close(p.dialog);
    webkit_script_dialog_unref(p.dialog);
  }
}

PageReply PageBridge::ReplyTo(std::shared_ptr<Pending> p) {
  return [p = std::move(p)](PageValue value) { Answer(*p, BridgeAnswer(value)); };
}

gboolean PageBridge::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return static_cast<PageBridge*>(self)->ScriptDialog(dialog);
}

void PageBridge::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridge = static_cast<PageBridge*>(self);
  bridge->refusalLogged_ = false;
  if (bridge->foreignDialogs_ > kMaxForeignDialogLogs)
    LogWarning(kPageBridgeTag, std::to_string(bridge->foreignDialogs_ - kMaxForeignDialogLogs) +
                                   " more dialogs of other frames suppressed on the last page");
  bridge->foreignDialogs_ = 0;
}

gboolean PageBridge::OtherDialog(WebKitScriptDialog* dialog, std::string_view message) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  std::erase_if(dialogs_, [](const std::unique_ptr<PageDialog>& d) { return d->Done(); });
  if (message.starts_with(dialogHead_)) {
    // The café's own: shown by the station, under its caption.
    dialogs_.push_back(std::make_unique<PageDialog>(
        view_, dialog, std::string(message.substr(dialogHead_.size()))));
    return TRUE;
  }
  // The engine does not say which frame asks to stay on a page; the station never leaves the
  // café's page unless the page itself or the station asks, so leaving is always confirmed.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    if (++foreignDialogs_ <= kMaxForeignDialogLogs)
      LogWarning(kPageBridgeTag,
                 "Left the page without asking the cashier to stay (a beforeunload dialog)");
    return TRUE;
  }
  // Another frame's, or a café document the station's script did not reach (an about:blank
  // frame): not shown. Alerts are dismissed, confirms declined, prompts get null.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (++foreignDialogs_ <= kMaxForeignDialogLogs) {
    const char* uri = webkit_web_view_get_uri(view_);
    LogWarning(kPageBridgeTag, std::string("Suppressed a ") + DialogKind(type) +
                                   " of a frame that is not the café's on \"" + (uri ? uri : "") +
                                   "\": \"" + CutUtf8(message, kMaxLoggedDialogText, "…") + "\"");
  }
  return TRUE;
}

bool PageBridge::Refused(const BridgeCall& call) {
  // The head should never reach another origin; should it leak, the view's page and the calling
  // document must still both be the café's.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string_view page = uri ? uri : "";
  // Calls come in long runs from one page: its verdict is kept until the address changes.
  if (page != checkedPage_) {
    checkedPage_ = page;
    checkedPageAllowed_ = origins_.Allows(page);
  }
  if (call.origin != checkedOrigin_) {
    checkedOrigin_ = call.origin;
    checkedOriginAllowed_ = origins_.Allows(call.origin);
  }
  if (checkedPageAllowed_ && checkedOriginAllowed_) return false;
  if (!refusalLogged_) {
    refusalLogged_ = true;
    LogError(kPageBridgeTag, "Refused the page call " + call.name + " from \"" + call.origin +
                                 "\" on \"" + std::string(page) +
                                 "\": not one of the café's pages");
  }
  return true;
}

gboolean PageBridge::ScriptDialog(WebKitScriptDialog* dialog) {
  const char* text = webkit_script_dialog_get_message(dialog);
  const std::string_view message = text ? text : "";
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return OtherDialog(dialog, message);
  BridgeRequest request = ParseBridgeRequest(message, head_);
  if (request.kind == BridgeRequest::Kind::NotOurs) return OtherDialog(dialog, message);
  if (request.kind == BridgeRequest::Kind::Broken) {
    LogError(kPageBridgeTag, request.error);
    webkit_script_dialog_prompt_set_text(dialog, BridgeErrorAnswer(request.error).c_str());
    return TRUE;
  }
  if (Refused(request.call)) {
    webkit_script_dialog_prompt_set_text(dialog, BridgeAnswer(PageValue::Undefined()).c_str());
    return TRUE;
  }
  const PageFunctionInfo* f = FindPageFunction(table_, request.call.name);
  if (!f) {
    const std::string error = "No page function " + request.call.name;
    LogError(kPageBridgeTag, error);
    webkit_script_dialog_prompt_set_text(dialog, BridgeErrorAnswer(error).c_str());
    return TRUE;
  }

  std::erase_if(pending_, [](const std::weak_ptr<Pending>& w) {
    auto p = w.lock();
    return !p || p->answered;
  });
  auto p = std::make_shared<Pending>();
  p->dialog = dialog;
  if (f->longWork) {
    webkit_script_dialog_ref(dialog);
    p->held = true;
    pending_.push_back(p);
    longCalls_.push_back({p, request.call.name, std::move(request.call.args)});
    if (!idleId_) idleId_ = g_idle_add(OnIdle, this);
    return TRUE;
  }

  try {
    handler_(request.call.name, request.call.args, ReplyTo(p));
  } catch (const std::exception& e) {
    LogError(request.call.name, e.what());
    Answer(*p, BridgeAnswer(PageValue::Undefined()));
  }
  if (!p->answered && p.use_count() == 1) Answer(*p, BridgeAnswer(PageValue::Undefined()));
  if (!p->answered) {
    // The handler answers later (work on another thread): keep the page waiting.
    webkit_script_dialog_ref(dialog);
    p->held = true;
    pending_.push_back(p);
  }
  return TRUE;
}

gboolean PageBridge::OnIdle(gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  if (bridge->gate_ && !bridge->gate_()) {
    // Run nested in the work that holds it, the call would hold that work until it returned.
    bridge->idleId_ = g_timeout_add(kLongCallRetryMs, OnIdle, bridge);
    return G_SOURCE_REMOVE;
  }
  std::shared_ptr<bool> alive = bridge->alive_;
  bridge->RunLongCall();
  // The long call may have run a nested main loop in which the bridge was destroyed.
  if (!*alive) return G_SOURCE_REMOVE;
  if (bridge->longCalls_.empty()) {
    bridge->idleId_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void PageBridge::RunLongCall() {
  if (longCalls_.empty()) return;
  LongCall call = std::move(longCalls_.front());
  longCalls_.pop_front();
  PageReply reply = ReplyTo(call.pending);
  Handler handler = handler_;  // the call may end the bridge's life
  try {
    handler(call.name, call.args, reply);
  } catch (const std::exception& e) {
    LogError(call.name, e.what());
    reply(PageValue::Undefined());
  }
}

}  // namespace tavro
