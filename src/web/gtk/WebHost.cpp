#include "web/gtk/WebHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/LocalListener.h"
#include "base/Log.h"
#include "base/PageOrigins.h"
#include "web/PageBridgeProtocol.h"
#include "web/PageErrorScreen.h"
#include "web/PageFunctionTable.h"
#include "web/gtk/ContextMenuFilter.h"
#include "web/gtk/LoadErrorReason.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kWebHostTag = "TWebHost";
namespace {

constexpr const char* kBaseUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/31.0.1650.63 Safari/537.36";
constexpr const char* kUserAgentToken = "TavroWebHost/1.0";
// Programs the engine starts for every view, in its helper folder beside the library.
constexpr const char* kHelperFolder = "webkit2gtk-4.1";
constexpr const char* kHelperPrograms[] = {"WebKitWebProcess", "WebKitNetworkProcess"};
constexpr size_t kMaxWaitingScripts = 256;
// The error screen's own scheme: no origin of the café's, so no page function and no bridge head
// ever reaches it.
constexpr const char* kErrorScheme = "tavro-error:";

std::filesystem::path EngineLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) && info.dli_fname)
    return info.dli_fname;
  return "libwebkit2gtk-4.1.so.0";
}

}  // namespace

std::string StationUserAgent() {
  return std::string(kBaseUserAgent) + " " + kUserAgentToken;
}

std::string WebEngineLibraryName() {
  return EngineLibraryPath().filename().string();
}

std::string WebEngineErrorMessage() {
  return "Load " + WebEngineLibraryName() + " Error,Please check the file!";
}

std::optional<std::string> WebEngineProblem(const std::string& helperDir) {
  for (const char* program : kHelperPrograms) {
    const std::string path = (std::filesystem::path(helperDir) / program).string();
    if (access(path.c_str(), X_OK) != 0) return path + " cannot be run";
  }
  return std::nullopt;
}

std::optional<std::string> WebEngineProblem() {
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::canonical(EngineLibraryPath(), ec);
  if (ec) lib = EngineLibraryPath();
  return WebEngineProblem((lib.parent_path() / kHelperFolder).string());
}

WebHost::WebHost(const std::string& folder, bool devTools, PageBridge::Handler functions)
    : functions_(std::move(functions)), devTools_(devTools) {
  // Without its helper programs the engine would abort the whole process at the first load.
  if (auto problem = WebEngineProblem()) {
    LogError(kWebHostTag, *problem);
    throw WebEngineError(WebEngineErrorMessage());
  }

  // Cookies and the rest of the site data stay beside the station, like its other files.
  const std::string dataDir = folder + "WebData/";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                      "base-cache-directory", (dataDir + "cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (dataDir + "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page that stays loaded all day: no back/forward page cache and small memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, StationUserAgent().c_str());
  webkit_settings_set_enable_javascript(settings, TRUE);
  // The counter page is forms and lists: drawing it without the GPU saves about 70 MB in the web
  // process (measured with the demo page) and keeps graphics drivers out of the station.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // For the café's page developer only: the inspector, and the page's console in the log.
  if (devTools_) webkit_settings_set_enable_developer_extras(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr)));
  g_object_unref(settings);
  g_object_unref(context);

  webkit_web_view_set_zoom_level(view_, 1.0);
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view_, &white);

  // A token per host: only this host's error screen knows the address of its button.
  const std::string token = NewBridgeToken();
  errorUri_ = std::string(kErrorScheme) + "//screen/" + token;
  retryUri_ = std::string(kErrorScheme) + "//retry/" + token;

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
  // No frame of any page may save files on this machine.
  context_ = webkit_web_view_get_context(view_);
  downloadSignal_ =
      g_signal_connect(context_, "download-started", G_CALLBACK(OnDownloadStarted), this);
}

WebHost::~WebHost() {
  StopRetryTimer();
  g_signal_handler_disconnect(context_, downloadSignal_);
  g_signal_handlers_disconnect_by_data(view_, this);
  bridge_.reset();
  console_.reset();
  g_object_unref(view_);
}

void WebHost::LoadFirstPage(const std::string& pageAddress, const PageOrigins& origins) {
  if (initDone_) return;
  initDone_ = true;
  pageAddress_ = pageAddress;
  // Bound before the load starts, so the page's first script already finds them.
  BindFunctions(origins);
  LoadUrl(PageAddressUrl(pageAddress_));
}

void WebHost::SetPageAddress(const std::string& pageAddress) {
  pageAddress_ = pageAddress;
}

void WebHost::BindFunctions(const PageOrigins& origins) {
  if (bridge_) return;
  origins_ = origins;
  bridge_ = std::make_unique<PageBridge>(view_, PageFunctionTable(), origins_, functions_);
  bridge_->SetLongCallGate(longCallGate_);
  if (devTools_)
    console_ =
        std::make_unique<PageConsole>(webkit_web_view_get_user_content_manager(view_), origins_);
}

void WebHost::SetLongCallGate(std::function<bool()> mayRun) {
  longCallGate_ = std::move(mayRun);
  if (bridge_) bridge_->SetLongCallGate(longCallGate_);
}

void WebHost::RebindFunctions(const PageOrigins& origins) {
  bridge_.reset();
  console_.reset();
  BindFunctions(origins);
}

void WebHost::LoadUrl(const std::string& url) {
  ++loadsAsked_;
  loading_ = true;
  hostLoad_ = url;
  // A café page on this machine whose port another account holds now (the café's server is
  // down, and something else listens there) is not loaded: it would get the functions.
  if (auto squatted = SquattedPage(url)) {
    hostLoad_.reset();
    failure_ = std::move(squatted);
    LoadFailed();
    return;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

std::optional<WebHost::Failure> WebHost::SquattedPage(const std::string& url) const {
  if (!origins_.Allows(url)) return std::nullopt;
  const std::string origin = OriginOf(url);
  const size_t hostAt = origin.find("://") + 3;
  std::string host = origin.substr(hostAt);
  int port = origin.starts_with("https:") ? 443 : 80;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = std::stoi(host.substr(colon + 1));
    host.resize(colon);
  }
  const auto owner = ForeignListener(host, port);
  if (!owner) return std::nullopt;
  Failure f;
  f.uri = url;
  f.reason = "页面服务器的端口 " + std::to_string(port) +
             " 被本机的其他账户占用：为保护本站，不打开这个页面。请启动本店的页面服务器，"
             "或让维护人员查明占用端口的程序";
  f.detail = "port " + std::to_string(port) + " is held by uid " + std::to_string(*owner);
  return f;
}

bool WebHost::MayShow(const std::string& uri) const {
  if (origins_.Allows(uri) || uri.starts_with(kErrorScheme)) return true;
  // What the host itself was asked to load (the station's own empty page among them), and the
  // empty page the engine shows instead of an address it refuses.
  return hostLoad_ && (*hostLoad_ == uri || uri == "about:blank");
}

void WebHost::AdoptLandingOrigin(const std::string& uri) {
  std::vector<std::string> list = origins_.List();
  list.push_back(uri);
  LogWarning(kWebHostTag, "收银页面地址 " + PageAddressUrl(pageAddress_) + " 跳转到 " + uri + "：" +
                              OriginOf(uri) + " 也作为本店的页面");
  RebindFunctions(PageOrigins(list));
  if (onOriginAdded_) onOriginAdded_(origins_);
}

bool WebHost::RefuseNavigation(const std::string& uri) {
  if (MayShow(uri)) return false;
  // The configured address sends the browser on (http to https, an IP to a host name, a login
  // host): where it lands is the café's too.
  const bool ownLoad = hostLoad_ && *hostLoad_ == PageAddressUrl(pageAddress_);
  if (ownLoad && !OriginOf(uri).empty() && OriginOf(uri) != "file://") {
    AdoptLandingOrigin(uri);
    return false;
  }
  LogError(kWebHostTag, "Refused to show \"" + uri.substr(0, 300) +
                            "\" in the station's window: not one of the café's pages");
  if (shownPage_.empty()) {
    // Nothing of the café's is shown: the cashier sees why on the error screen.
    Failure f;
    f.uri = uri;
    f.reason = "页面跳转到了不属于本店的地址，已阻止：" + uri.substr(0, 300);
    f.detail = "navigation refused";
    failure_ = std::move(f);
    refusedLoad_ = true;
  } else {
    refusedLoad_ = false;
    ignoreLoadEnd_ = true;  // the café's page stays as it is
  }
  return true;
}

void WebHost::RunScript(const std::string& script) {
  if (waitingScripts_.empty() && PageCanRunScripts()) {
    Evaluate(script);
    return;
  }
  // Only state reports and refresh requests come here; a page that never ends its load must not
  // let them pile up without bound, and the newest matter most.
  if (waitingScripts_.size() >= kMaxWaitingScripts) waitingScripts_.pop_front();
  waitingScripts_.push_back(script);
}

bool WebHost::PageCanRunScripts() const {
  return FirstLoadEnded() && !loading_;
}

void WebHost::Evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebHost::FocusPage() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void WebHost::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  const char* current = webkit_web_view_get_uri(view);
  const std::string currentUri = current ? current : "";
  // From the start of a load the page shown may go at any moment: scripts wait for the next one.
  if (event == WEBKIT_LOAD_STARTED) {
    host->loading_ = true;
    host->failure_.reset();
    host->refusedLoad_ = host->ignoreLoadEnd_ = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    host->processUp_ = true;
    ++host->processGeneration_;
    host->downloadRefused_ = false;
    if (!host->MayShow(currentUri)) {
      // Committed before the stop took: the café's page again.
      LogError(kWebHostTag,
               "Left a page that is not the café's: \"" + currentUri.substr(0, 300) + "\"");
      host->shownPage_.clear();
      host->LoadUrl(PageAddressUrl(host->pageAddress_));
      return;
    }
    host->shownPage_ = currentUri.starts_with(kErrorScheme) ? "" : currentUri;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (std::exchange(host->ignoreLoadEnd_, false)) {
    // The café's page is still the one shown: what waited for the stopped load runs in it.
    host->loading_ = false;
    host->failure_.reset();
    host->hostLoad_.reset();
    std::deque<std::string> scripts;
    scripts.swap(host->waitingScripts_);
    for (const std::string& script : scripts) host->Evaluate(script);
    return;
  }
  host->anyLoadEnded_ = true;
  std::optional<Failure> failure;
  failure.swap(host->failure_);
  std::optional<std::string> asked;
  if (!failure || !failure->abandoned) asked.swap(host->hostLoad_);
  const char* uri = webkit_web_view_get_uri(view);
  if (!failure && asked && *asked != "about:blank" && uri && std::string_view(uri) == "about:blank")
    failure = RefusedAddress(*asked);
  // A failed try from the error screen ends with the view back at the screen's address: the
  // failure decides, not the address.
  if (failure && !failure->abandoned && failure->uri != host->errorUri_) {
    host->failure_ = std::move(failure);
    host->LoadFailed();
    return;
  }
  // The error screen is no page: scripts keep waiting for the page itself.
  if (uri && std::string_view(uri) == host->errorUri_) return;
  // A load given up for another one during an outage: that one ends it.
  if (failure && host->outage_.InOutage()) return;
  host->LoadEnded();
}

gboolean WebHost::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  // The host stopped this load itself and has said why.
  if (host->refusedLoad_ || host->ignoreLoadEnd_) return TRUE;
  Failure f;
  f.uri = uri ? uri : "";
  f.abandoned = IsAbandonedLoad(error);
  f.reason = LoadErrorReason(error);
  if (error)
    f.detail = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) +
               ": " + (error->message ? error->message : "");
  host->failure_ = std::move(f);
  // The engine's own error page is English and names no setting: the host shows its own.
  return TRUE;
}

WebHost::Failure WebHost::RefusedAddress(const std::string& url) {
  Failure f;
  f.uri = url;
  if (url.empty()) {
    f.reason = std::string("页面地址是空的：请在") + kPageAddressField + "中填写收银页面的地址";
    f.detail = "empty address";
  } else {
    f.reason = "浏览器不打开这个地址：地址无效，或其中的端口不允许使用";
    f.detail = "the engine showed an empty page instead";
  }
  return f;
}

void WebHost::LoadFailed() {
  const Failure f = *failure_;
  const auto retryIn = [&] {
    const auto delay = outage_.Failed();
    // Once per outage, and again when the owner saved another address during it.
    if (outage_.Failures() == 1 || loggedAddress_ != pageAddress_) {
      loggedAddress_ = pageAddress_;
      LogError(kWebHostTag, "收银页面无法打开：" + f.uri + "（" + f.reason + "；" + f.detail +
                                "），页面地址 SetConfig.ini [con] httpurl=" + pageAddress_ +
                                "，将自动重试");
    }
    return delay;
  }();
  // Tried again where the cashier was going, unless that was somewhere else than the café's.
  retryTarget_ = origins_.Allows(f.uri) ? f.uri : PageAddressUrl(pageAddress_);
  if (retryTarget_.empty()) retryTarget_ = f.uri;
  PageErrorScreen screen;
  screen.address = pageAddress_;
  screen.url = f.uri;
  screen.reason = f.reason;
  screen.detail = f.detail;
  screen.retryInSeconds = static_cast<int>((retryIn.count() + 999) / 1000);
  screen.retryUri = retryUri_;
  const std::string html = PageErrorScreenHtml(screen);
  webkit_web_view_load_html(view_, html.c_str(), errorUri_.c_str());
  StopRetryTimer();
  retryTimer_ = g_timeout_add(static_cast<guint>(retryIn.count()), OnRetryTimer, this);
  if (onLoadFailed_) onLoadFailed_(f.reason);
}

bool WebHost::ShowsErrorScreen() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return outage_.InOutage() && uri && std::string_view(uri) == errorUri_;
}

void WebHost::RetryNow() {
  if (!outage_.InOutage()) return;
  StopRetryTimer();
  LoadUrl(retryTarget_);
}

gboolean WebHost::OnRetryTimer(gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  host->retryTimer_ = 0;
  // Only from the error screen: a load started meanwhile is left alone.
  if (host->ShowsErrorScreen() && !webkit_web_view_is_loading(host->view_)) host->RetryNow();
  return G_SOURCE_REMOVE;
}

void WebHost::StopRetryTimer() {
  if (retryTimer_) g_source_remove(retryTimer_);
  retryTimer_ = 0;
}

void WebHost::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  // Cancelled before it has a file: nothing is written, nothing of the same name is replaced.
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  webkit_download_cancel(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  host->LogRefusedDownload(uri ? uri : "");
}

void WebHost::LogRefusedDownload(const std::string& uri) {
  if (std::exchange(downloadRefused_, true)) return;  // once per page
  LogError(kWebHostTag,
           "Refused a download in the station's window: \"" + uri.substr(0, 300) + "\"");
}

gboolean WebHost::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the café's pages fill the window: a frame of another origin that sends the whole
    // window elsewhere (or an address that redirects there) is stopped before its page replaces
    // the café's. Decided on the response, the one place that tells the window's own document.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* landed =
          webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (landed && host->RefuseNavigation(landed)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // What the view cannot show would be saved as a file: it is not taken at all.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
        webkit_response_policy_decision_get_response(response));
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    std::string_view kind = disposition ? disposition : "";
    while (!kind.empty() && (kind.front() == ' ' || kind.front() == '\t')) kind.remove_prefix(1);
    const bool attachment =
        kind.size() >= 10 && g_ascii_strncasecmp(kind.data(), "attachment", 10) == 0;
    if (webkit_response_policy_decision_is_mime_type_supported(response) && !attachment) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    host->LogRefusedDownload(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (target && !std::string_view(target).starts_with(kErrorScheme)) {
    // A document of the café's origin, in any frame, from a port another account holds.
    if (auto squatted = host->SquattedPage(target)) {
      LogError(kWebHostTag,
               "Refused to load " + squatted->uri.substr(0, 300) + " (" + squatted->detail + ")");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (!target) return FALSE;
  // The error screen itself, loaded by the host.
  if (target == host->errorUri_) return FALSE;
  // The station's own addresses are never loaded. The button's counts only from the error screen
  // on show: any other page that learnt it could at most make the page load again.
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == host->retryUri_ &&
      host->ShowsErrorScreen()) {
    // Not inside the engine's decision: from the main loop.
    host->StopRetryTimer();
    host->retryTimer_ = g_idle_add(OnRetryTimer, host);
  }
  return TRUE;
}

gboolean WebHost::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer self) {
  // TRUE: nothing left to show.
  return FilterContextMenu(menu, static_cast<WebHost*>(self)->devTools_) ? TRUE : FALSE;
}

void WebHost::LoadEnded() {
  if (const auto ended = outage_.Succeeded()) {
    StopRetryTimer();
    const char* uri = webkit_web_view_get_uri(view_);
    LogWarning(kWebHostTag, std::string("收银页面已恢复：") + (uri ? uri : "") + "（中断 " +
                                std::to_string(ended->lasted.count() / 1000) + " 秒，失败 " +
                                std::to_string(ended->failures) + " 次）");
  }
  ++loadsEnded_;
  const char* uri = webkit_web_view_get_uri(view_);
  // Still loading for RunScript while the handler runs, so its scripts go behind those that
  // waited.
  const uint64_t asked = loadsAsked_;
  if (onLoadEnd_) onLoadEnd_(uri ? uri : "");
  // A load the handler started replaces this page: its scripts wait for that one.
  if (loadsAsked_ != asked) return;
  loading_ = false;
  // The engine runs evaluations in the order asked, behind the page's own work.
  std::deque<std::string> scripts;
  scripts.swap(waitingScripts_);
  for (const std::string& script : scripts) Evaluate(script);
}

bool WebHost::ProcessHeld() const {
  return (bridge_ && bridge_->HoldsPage()) || !webkit_web_view_get_is_web_process_responsive(view_);
}

void WebHost::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  host->processUp_ = false;
  ++host->processGeneration_;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  LogError(kWebHostTag,
           "The page's web process ended (" + std::to_string(static_cast<int>(reason)) + ")");
  if (!host->anyLoadEnded_) {
    if (host->onEngineFailed_) host->onEngineFailed_(WebEngineErrorMessage());
    return;
  }
  // The cashier would otherwise be left with an empty window; a page that keeps killing its
  // process is not reloaded in a loop.
  const auto now = std::chrono::steady_clock::now();
  if (host->lastCrashReload_ && now - *host->lastCrashReload_ < std::chrono::seconds(10)) return;
  host->lastCrashReload_ = now;
  if (host->outage_.InOutage()) {
    host->RetryNow();
    return;
  }
  webkit_web_view_reload(host->view_);
}

}  // namespace tavro
