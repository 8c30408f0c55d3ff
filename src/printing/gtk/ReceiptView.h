// Views that lay receipts out, for printing and for the designer's preview alike: a web context
// of their own with no storage on disk and no way onto a network, page scripts off (the station's
// own calls still run), and no navigation but the receipt's own load. The page's address is the
// receipt scheme, never the station's folder; the scheme serves the station's pictures only
// (ReceiptImages.h), and the page carries the content rule of ReceiptPolicy.h.
// Main thread only; GTK must be initialised.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

// A new receipt view, with a floating reference as webkit_web_view_new() gives.
WebKitWebView* NewReceiptView();

// Loads filled receipt HTML into a view made by NewReceiptView().
void LoadReceipt(WebKitWebView* view, const std::string& html);

}  // namespace tavro
