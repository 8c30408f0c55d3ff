#include "printing/gtk/ReceiptView.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "base/Log.h"
#include "printing/ReceiptImages.h"
#include "printing/ReceiptPolicy.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kReceiptViewTag = "TReceiptView";
namespace {

// Where network requests of receipt views go: a port on this machine that nothing answers on.
// Receipts load nothing from a network anyway (their content rule forbids it); this holds even
// for whatever the rule does not cover, such as connections opened ahead of time.
constexpr const char* kNoNetworkProxy = "http://127.0.0.1:1/";
// Marks receipt views, the only ones the receipt scheme answers, and the contexts it is registered
// on.
constexpr const char* kReceiptViewMark = "tavro-receipt-view";
constexpr const char* kSchemeRegisteredMark = "tavro-receipt-scheme";
// The station's folder a receipt view's pictures come from, kept on the view.
constexpr const char* kReceiptFolderKey = "tavro-receipt-folder";

void RefuseRequest(WebKitURISchemeRequest* request, const char* why) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void ServeImage(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A context shared with the page serves the page nothing: its documents, and frames in them,
  // ask through the page's own view.
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  if (asking == nullptr || g_object_get_data(G_OBJECT(asking), kReceiptViewMark) == nullptr) {
    RefuseRequest(request, "not a receipt");
    return;
  }
  try {
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    std::string rel = path != nullptr ? path : "";
    g_free(path);
    const auto* folder =
        static_cast<const char*>(g_object_get_data(G_OBJECT(asking), kReceiptFolderKey));
    ReceiptImage image = ReceiptImageFile(rel, folder != nullptr ? folder : "");
    GBytes* bytes = g_bytes_new(image.bytes.data(), image.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     image.mimeType);
    g_bytes_unref(bytes);
    g_object_unref(stream);
  } catch (const std::exception& e) {
    LogError(kReceiptViewTag,
             std::string("小票模板引用的文件未载入：") + (uri ? uri : "") + "：" + e.what());
    RefuseRequest(request, e.what());
  }
}

void ServeSchemeOn(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kSchemeRegisteredMark) != nullptr) return;
  webkit_web_context_register_uri_scheme(context, kReceiptScheme, ServeImage, nullptr, nullptr);
  g_object_set_data(G_OBJECT(context), kSchemeRegisteredMark, GINT_TO_POINTER(1));
}

// Links that open connections or fetch ahead of any load the content rule governs: a receipt view
// in the page's context shares its network, and the rule does not cover them.
void TurnOffLinkHints(WebKitSettings* settings) {
  static constexpr const char* kHints[] = {"LinkPreconnect", "LinkDNSPrefetch", "LinkPreload",
                                           "LinkPrefetch", "LinkPreconnectEarlyHints"};
  bool found[std::size(kHints)] = {};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (size_t h = 0; h < std::size(kHints); ++h) {
      if (std::strcmp(webkit_feature_get_identifier(feature), kHints[h]) != 0) continue;
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      found[h] = true;
    }
  }
  webkit_feature_list_unref(features);
  // Another engine version may name them otherwise: said once a run.
  static bool told = false;
  for (size_t h = 0; h < std::size(kHints) && !told; ++h) {
    if (found[h]) continue;
    told = true;
    LogWarning(kReceiptViewTag, std::string("receipt views: the engine has no feature ") +
                                    kHints[h] + " to turn off");
  }
}

WebKitWebContext* ReceiptContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNoNetworkProxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(c), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    ServeSchemeOn(c);
    return c;  // lives as long as the process, as the default context does
  }();
  return context;
}

// Lets through the loads of LoadReceipt(), which all have the receipt's own address; every other
// navigation (a refresh, a link, a frame, a new window) is refused. A page that navigates to that
// address itself gets nothing from it: the scheme serves pictures only, and frames are forbidden
// by the content rule.
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && std::string(uri) == kReceiptBaseUri) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

WebKitWebView* NewReceiptView(const std::string& folder, WebKitWebView* sharesProcessWith) {
  WebKitWebView* view;
  if (sharesProcessWith != nullptr) {
    ServeSchemeOn(webkit_web_view_get_context(sharesProcessWith));
    // Settings and content (scripts, handlers) of its own: only the process is the page's.
    WebKitSettings* settings = webkit_settings_new();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sharesProcessWith,
                                        "settings", settings, "user-content-manager", content,
                                        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ReceiptContext()));
  }
  g_object_set_data(G_OBJECT(view), kReceiptViewMark, GINT_TO_POINTER(1));
  g_object_set_data_full(G_OBJECT(view), kReceiptFolderKey, g_strdup(folder.c_str()), g_free);
  WebKitSettings* s = webkit_web_view_get_settings(view);
  // Scripts of the page never run; the station's own calls (measuring the receipt) still do.
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_javascript_markup(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_html5_local_storage(s, FALSE);
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_print_backgrounds(s, TRUE);
  TurnOffLinkHints(s);
  // In no window, nothing is composited: the GPU would only cost memory.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
  return view;
}

void LoadReceipt(WebKitWebView* view, const std::string& html) {
  webkit_web_view_load_html(view, WithReceiptPolicy(html).c_str(), kReceiptBaseUri);
}

}  // namespace tavro
