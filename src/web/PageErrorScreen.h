// The station's own screen for a counter page that cannot be loaded: what went wrong in plain
// Chinese, the page address as it is set now and the settings field that changes it, a countdown to
// the next try and a button that tries at once. It is a page of the station, not of the café: it
// gets no page function, and its button only navigates to an address the host recognises
// (`retryUri`, written into the screen's script as it is: the host's own address, without quotes or
// backslashes).
#pragma once

#include <string>
#include <string_view>

namespace tavro {

struct PageErrorScreen {
  std::string address;  // SetConfig.ini con/httpurl as written
  std::string url;      // the address that failed
  std::string reason;   // plain Chinese
  std::string detail;   // the engine's own message, for the café's technician
  int retryInSeconds = 0;
  std::string retryUri;
};

// The screen's title (the test of a shown screen, the window list).
constexpr const char* kPageErrorTitle = "收银页面无法打开";
// Where the owner changes the address: the settings dialog's field, reached from the tray menu.
constexpr const char* kPageAddressField = "托盘菜单“设置” → “收银页面地址”";

std::string PageErrorScreenHtml(const PageErrorScreen& screen);

}  // namespace tavro
