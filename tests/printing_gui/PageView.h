// A page view as the station's host has one, for receipts to share its web process with.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "printing/gtk/SharedWebProcess.h"

namespace tavro::test {

// Runs the main loop until `done` holds or `timeout` has passed; returns `done()`.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  return done();
}

// A page view as the station has one: a web context of its own with a page loaded. Its prompts
// can be held, as the station holds the page's calls until they are answered.
struct PageView {
  PageView() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_unref(context);
    g_object_ref_sink(view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       auto* self = static_cast<PageView*>(p);
                       if (e == WEBKIT_LOAD_COMMITTED) {
                         self->up = true;
                         ++self->generation;
                       }
                       if (e == WEBKIT_LOAD_FINISHED) ++self->loads;
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                       auto* self = static_cast<PageView*>(p);
                       self->up = false;
                       ++self->generation;
                       ++self->ended;
                     }),
                     this);
    g_signal_connect(view, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer p) -> gboolean {
                       if (webkit_script_dialog_get_dialog_type(d) != WEBKIT_SCRIPT_DIALOG_PROMPT)
                         return FALSE;
                       static_cast<PageView*>(p)->held = webkit_script_dialog_ref(d);
                       return TRUE;
                     }),
                     this);
  }
  ~PageView() {
    Release();
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
  }
  void Load() {
    const int before = loads;
    webkit_web_view_load_html(view, "<html><body><p id=p>收银页面</p></body></html>",
                              "http://cafe.test/");
    RunUntil([&] { return loads > before; }, std::chrono::seconds(30));
  }
  // The page's script waits in a prompt until Release().
  void Hold() {
    webkit_web_view_evaluate_javascript(view, "setTimeout(function(){prompt('held')},0)", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    RunUntil([&] { return held != nullptr; }, std::chrono::seconds(10));
  }
  void Release() {
    if (held == nullptr) return;
    webkit_script_dialog_close(held);
    webkit_script_dialog_unref(held);
    held = nullptr;
  }
  // Its process as the station's host tells it; held only while `tellsHeld`.
  SharedWebProcess Process(const bool& tellsHeld) {
    return {[this] { return up ? view : nullptr; }, [this] { return generation; },
            [this, &tellsHeld] { return tellsHeld && held != nullptr; }};
  }
  WebKitWebView* view;
  int loads = 0;
  int ended = 0;  // times its web process ended
  bool up = false;
  uint64_t generation = 0;
  WebKitScriptDialog* held = nullptr;
};

}  // namespace tavro::test
