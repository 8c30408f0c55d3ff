// The page developer's console in the station log, for SetConfig.ini con/devtools=1: the page's
// console messages (with the page's file and line that wrote them), its uncaught errors (window
// errors, unhandled promise rejections) and the elements whose resource failed to load become
// warning entries. The engine's own messages (CORS refusals, network errors of fetch and
// XMLHttpRequest) reach neither the page's scripts nor this window: only the inspector shows them.
// A script at the start of every document of the café's reports them over a script message channel,
// which never makes the page wait. The channel is open to every frame, so each message carries a
// token of this run that only the café's documents hold: another frame cannot write entries that
// look like the café's. At most kPerSecond entries a second are written; the rest are counted and
// the count is logged a second later.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "base/PageOrigins.h"
#include "web/LogRateLimit.h"

namespace tavro {

class PageConsole {
 public:
  static constexpr int kPerSecond = 20;
  // Longest message text written, in bytes; the rest is cut.
  static constexpr size_t kMaxText = 2000;
  static constexpr size_t kMaxMessageBytes = 16384;

  PageConsole(WebKitUserContentManager* manager, const PageOrigins& origins);
  ~PageConsole();
  PageConsole(const PageConsole&) = delete;
  PageConsole& operator=(const PageConsole&) = delete;

 private:
  static void OnMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                        gpointer self);
  static gboolean OnDropTimer(gpointer self);
  void Message(const std::string& json);
  void LogDropped();

  WebKitUserContentManager* manager_;
  std::string token_;
  WebKitUserScript* script_ = nullptr;
  gulong signalId_ = 0;
  guint dropTimer_ = 0;
  LogRateLimit limit_{kPerSecond};
};

}  // namespace tavro
