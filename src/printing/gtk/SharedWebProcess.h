// The page's web process, which receipts are laid out in while it is up and free, so that the
// station runs one web process rather than two. The station's shell fills it in from its page
// view; every function is called on the main thread, and all may be left empty (no sharing).
#pragma once

#include <cstdint>
#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

struct SharedWebProcess {
  // A view in that process while the process is up, or null.
  std::function<WebKitWebView*()> view;
  // Changes whenever the view's document or process changes: a receipt view made before may sit in
  // another process by now, and is made anew.
  std::function<uint64_t()> generation;
  // True while the process waits on the station (a call of the page's not answered yet, one of
  // its dialogs open): nothing laid out there moves until then.
  std::function<bool()> held;

  bool Given() const { return static_cast<bool>(view); }
};

}  // namespace tavro
