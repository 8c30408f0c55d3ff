#include "web/gtk/WebHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/Globals.h"
#include "app/PageOrigins.h"
#include "app/StationConfig.h"
#include "app/ULogger.h"
#include "base/ExeFolder.h"
#include "web/PageFunctionTable.h"

namespace tavro {
namespace {

constexpr const char* kBaseUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/31.0.1650.63 Safari/537.36";
constexpr const char* kUserAgentToken = "TavroWebHost/1.0";
// Programs the engine starts for every view, in its helper folder beside the library.
constexpr const char* kHelperFolder = "webkit2gtk-4.1";
constexpr const char* kHelperPrograms[] = {"WebKitWebProcess", "WebKitNetworkProcess"};
constexpr size_t kMaxWaitingScripts = 256;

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

TWebHost::TWebHost(TPageBridge::Handler functions) : functions_(std::move(functions)) {
  // Without its helper programs the engine would abort the whole process at the first load.
  if (auto problem = WebEngineProblem()) {
    WriteLog(*problem + "=TWebHost=", ltError);
    throw EWebEngineError(WebEngineErrorMessage());
  }

  // Cookies and the rest of the site data stay beside the station, like its other files.
  const std::string dataDir = ExeFolder() + "WebData/";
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

  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr)));
  g_object_unref(settings);
  g_object_unref(context);

  webkit_web_view_set_zoom_level(view_, 1.0);
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view_, &white);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnProcessTerminated), this);
}

TWebHost::~TWebHost() {
  g_signal_handlers_disconnect_by_data(view_, this);
  bridge_.reset();
  g_object_unref(view_);
}

void TWebHost::InitWebPage() {
  if (initDone_) return;
  initDone_ = true;
  const std::string url = PageAddressUrl(ReadHttpUrl());
  SetForwardHost(ReadJfServerIp());
  // Bound before the load starts, so the page's first script already finds them.
  BindFunctions();
  LoadUrl(url);
}

void TWebHost::BindFunctions() {
  if (!bridge_)
    bridge_ = std::make_unique<TPageBridge>(view_, PageFunctionTable(), PageOrigins::FromSettings(),
                                            functions_);
}

void TWebHost::RebindFunctions() {
  bridge_.reset();
  BindFunctions();
}

void TWebHost::LoadUrl(const std::string& url) {
  loading_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

void TWebHost::RunScript(const std::string& script) {
  if (waitingScripts_.empty() && PageCanRunScripts()) {
    Evaluate(script);
    return;
  }
  // Only state reports and refresh requests come here; a page that never ends its load must not
  // let them pile up without bound, and the newest matter most.
  if (waitingScripts_.size() >= kMaxWaitingScripts) waitingScripts_.pop_front();
  waitingScripts_.push_back(script);
}

bool TWebHost::PageCanRunScripts() const {
  return FirstLoadEnded() && !loading_;
}

void TWebHost::Evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TWebHost::FocusPage() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void TWebHost::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<TWebHost*>(self);
  // From the start of a load the page shown may go at any moment: scripts wait for the next one.
  if (event == WEBKIT_LOAD_STARTED) host->loading_ = true;
  if (event == WEBKIT_LOAD_FINISHED) host->LoadEnded();
}

void TWebHost::LoadEnded() {
  ++loadsEnded_;
  const char* uri = webkit_web_view_get_uri(view_);
  // Still loading for RunScript while the handler runs, so its scripts go behind those that
  // waited.
  if (onLoadEnd_) onLoadEnd_(uri ? uri : "");
  loading_ = false;
  // The engine runs evaluations in the order asked, behind the page's own work.
  std::deque<std::string> scripts;
  scripts.swap(waitingScripts_);
  for (const std::string& script : scripts) Evaluate(script);
}

void TWebHost::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
  auto* host = static_cast<TWebHost*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  WriteLog(
      "The page's web process ended (" + std::to_string(static_cast<int>(reason)) + ")=TWebHost=",
      ltError);
  if (!host->FirstLoadEnded()) {
    if (host->onEngineFailed_) host->onEngineFailed_(WebEngineErrorMessage());
    return;
  }
  // The cashier would otherwise be left with an empty window; a page that keeps killing its
  // process is not reloaded in a loop.
  const auto now = std::chrono::steady_clock::now();
  if (host->lastCrashReload_ && now - *host->lastCrashReload_ < std::chrono::seconds(10)) return;
  host->lastCrashReload_ = now;
  webkit_web_view_reload(host->view_);
}

}  // namespace tavro
