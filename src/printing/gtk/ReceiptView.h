// Views that lay receipts out, for printing and for the designer's preview alike: page scripts off
// (the station's own calls still run), no storage, and no navigation but the receipt's own load.
// A view either has a web context of its own with no storage on disk and no way onto a network,
// or shares the web process of another view (the page's), whose context then serves the receipt
// scheme to receipt views only; the receipt's origin is not the page's, and nothing leads from one
// document to the other. The page's address is the
// receipt scheme, never the station's folder; the scheme serves the station's pictures only
// (ReceiptImages.h), and the page carries the content rule of ReceiptPolicy.h.
// Main thread only; GTK must be initialised.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

// A new receipt view, with a floating reference as webkit_web_view_new() gives: in the web process
// of `sharesProcessWith` when it is given, else in one of the receipt context's own. Its pictures
// come from the station's `folder` (with its trailing '/').
WebKitWebView* NewReceiptView(const std::string& folder,
                              WebKitWebView* sharesProcessWith = nullptr);

// Loads filled receipt HTML into a view made by NewReceiptView().
void LoadReceipt(WebKitWebView* view, const std::string& html);

}  // namespace tavro
