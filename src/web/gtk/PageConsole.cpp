/*
 * Carries what the café's pages write to their console, plus uncaught errors, unhandled rejections
 * and failed loads, into the station's log. The constructor injects a script that wraps the
 * console methods and posts each report as JSON text over a WebKit message channel. OnMessage
 * turns the posted value into a string, and Message checks size, shape and token before the rate
 * limit, then writes one warning. Reports over the limit are only counted; a one-shot timer, or
 * the destructor, logs that count.
 */
#include "web/gtk/PageConsole.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Narrow.h"
#include "web/PageBridgeProtocol.h"
#include "web/gtk/PageBridge.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kPageConsoleTag = "TPageConsole";
namespace {

// The script body looks the channel up as handlers.tavroConsole, so both spellings must change
// together; with a mismatch the script returns early and nothing is reported.
constexpr const char* kChannel = "tavroConsole";

// Runs before the page's own scripts in every frame of the café's. Holds the reporting channel,
// the token and the originals in its closure, so a page that replaces console or webkit later
// changes nothing here.
constexpr const char* kScriptBody = R"JS(
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tavroConsole;
  if (!channel) return;
  var post = channel.postMessage.bind(channel), origin = String(location.origin);
  function text(v) {
    if (typeof v === "string") return v;
    if (v instanceof Error) return String(v.stack ? v + "\n" + v.stack : v);
    try { var j = JSON.stringify(v); if (j !== undefined) return j; } catch (e) {}
    try { return String(v); } catch (e) { return "?"; }
  }
  function send(kind, parts, where) {
    var t = "";
    for (var i = 0; i < parts.length; i++) {
      t += (i ? " " : "") + text(parts[i]);
      if (t.length > 2000) break;
    }
    try { post(JSON.stringify({token: token, kind: kind, text: t.slice(0, 2000), where: where || "", origin: origin})); }
    catch (e) {}
  }
  // Frames are "name@url:line:column"; this script's own are left out, so a line names the
  // page's file and line that called console, not this wrapper.
  function place(frame) { var at = frame.indexOf("@"); return at >= 0 ? frame.slice(at + 1) : frame; }
  var own = place(String(new Error().stack || "").split("\n")[0]).replace(/:\d+:\d+$/, "");
  function caller() {
    var frames = String(new Error().stack || "").split("\n");
    for (var i = 0; i < frames.length; i++) {
      var where = place(frames[i]);
      if (where && where !== "[native code]" && (!own || where.indexOf(own + ":") !== 0) &&
          where.indexOf("user-script:") !== 0)
        return where;
    }
    return "";
  }
  ["log", "info", "warn", "error", "debug", "trace"].forEach(function (name) {
    var original = console[name];
    console[name] = function () {
      send("console." + name, arguments, caller());
      if (original) return original.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (e) {
    if (!(e instanceof ErrorEvent)) {
      // An element whose resource failed to load (image, script, style sheet).
      var t = e.target;
      if (t && t.tagName) send("failed load", [t.tagName.toLowerCase() + " " + (t.currentSrc || t.src || t.href || "")]);
      return;
    }
    send("uncaught error", [e.error !== undefined && e.error !== null ? e.error : e.message],
         e.filename ? e.filename + ":" + e.lineno + ":" + e.colno : "");
  }, true);
  window.addEventListener("unhandledrejection", function (e) {
    send("unhandled rejection", [e.reason]);
  });
})();)JS";

}  // namespace

// Takes its own reference on the manager, because the destructor still needs it to remove the
// script and the handler.
PageConsole::PageConsole(WebKitUserContentManager* manager, const PageOrigins& origins)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), token_(NewBridgeToken()) {
  // Connected before the channel is registered, so no message can arrive without a listener. The
  // signal's detail must equal the registered name.
  signalId_ =
      g_signal_connect(manager_, (std::string("script-message-received::") + kChannel).c_str(),
                       G_CALLBACK(OnMessage), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kChannel);
  // The source is one function expression: opened here, continued by the origin check and the
  // token, and closed by the "})();" that ends kScriptBody. That wrapper keeps the token out of
  // the page's global scope and makes the body's early return legal.
  const std::string source = "(function () {\n" + OriginCheckScript(origins.List()) +
                             "  var token = \"" + token_ + "\";" + kScriptBody;
  const std::vector<std::string> patterns = OriginUrlPatterns(origins);
  std::vector<const char*> allow;
  // These pointers borrow from the strings in patterns, which must stay unchanged until the script
  // has been created.
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  if (allow.empty()) allow.push_back("tavro-none://none/*");  // none would mean every address
  allow.push_back(nullptr);
  script_ =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager_, script_);
}

// The timer goes first, since it holds a raw pointer to this object; the drops it would have
// reported are then logged here. The manager's reference is released last, after every call that
// uses it.
PageConsole::~PageConsole() {
  if (dropTimer_) g_source_remove(dropTimer_);
  LogDropped();
  webkit_user_content_manager_remove_script(manager_, script_);
  webkit_user_script_unref(script_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kChannel);
  g_signal_handler_disconnect(manager_, signalId_);
  g_object_unref(manager_);
}

void PageConsole::OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The injected script posts only JSON.stringify output, so a value of another type is ignored.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string json = text ? text : "";
  g_free(text);
  static_cast<PageConsole*>(self)->Message(json);
}

void PageConsole::Message(const std::string& json) {
  // Whatever the page sends: only a few texts of it are written, cut, escaped by the log writer.
  // The café's script sends at most a few kB; anything larger is not its.
  if (json.size() > kMaxMessageBytes) return;
  auto message = JsonParse(json);
  if (!message || !message->is_object()) return;
  // Not from a document of the café's.
  if (JsonText(*message, "token") != token_) return;
  // Checked after the token, so messages without it use up none of the allowance. The first drop
  // starts the timer and later ones find it running: ten drops within that second give one summary
  // line, not ten.
  if (!limit_.Allow(LogRateLimit::Clock::now())) {
    if (!dropTimer_) dropTimer_ = g_timeout_add(1000, OnDropTimer, this);
    return;
  }
  auto field = [&](const char* key, size_t max) {
    return CutUtf8(JsonText(*message, key), max, "…");
  };
  std::string entry =
      "Page " + field("kind", 40) + " (" + field("origin", 200) + "): " + field("text", kMaxText);
  const std::string where = field("where", 300);
  if (!where.empty()) entry += " at " + where;
  LogWarning(kPageConsoleTag, entry);
}

gboolean PageConsole::OnDropTimer(gpointer self) {
  auto* console = static_cast<PageConsole*>(self);
  // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to let the next drop start
  // a new timer and to keep the destructor from removing a dead one.
  console->dropTimer_ = 0;
  console->LogDropped();
  return G_SOURCE_REMOVE;
}

void PageConsole::LogDropped() {
  if (const uint64_t n = limit_.TakeDropped())
    LogWarning(kPageConsoleTag, std::to_string(n) + " page console messages dropped (more than " +
                                    std::to_string(kPerSecond) + " a second)");
}

}  // namespace tavro
