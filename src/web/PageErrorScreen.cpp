/*
 * Assembles the screen as one string with its style and script inline, so it has no further file
 * to load. The struct's texts pass through HtmlEscape on their way into the markup, while retryUri
 * goes unescaped into a script string.
 */
#include "web/PageErrorScreen.h"

#include "base/HtmlEscape.h"

namespace tavro {

std::string PageErrorScreenHtml(const PageErrorScreen& s) {
  const std::string address = s.address.empty() ? "（空）" : HtmlEscape(s.address);
  std::string html = R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>)";
  html += kPageErrorTitle;
  html += R"(</title><style>
body{font:13px/1.45 "WenQuanYi Micro Hei","Noto Sans CJK SC",sans-serif;margin:0;
padding:8px 12px;color:#222;background:#fff}
h1{font-size:16px;margin:0 0 4px;color:#b42318}
p{margin:2px 0;word-break:break-all}
.k{color:#666}
#detail{color:#999;font-size:11px}
button{font-size:14px;padding:2px 18px;margin-left:8px}
</style></head><body>
<h1>)";
  html += kPageErrorTitle;
  html +=
      "</h1>\n<p id=\"reason\"><span class=\"k\">原因：</span>" + HtmlEscape(s.reason) + "</p>\n";
  html += "<p id=\"address\"><span class=\"k\">页面地址（" + std::string(kPageAddressField) +
          "）：</span>" + address + "</p>\n";
  // Left out when it equals the configured address, so the same address is not shown twice.
  if (!s.url.empty() && s.url != s.address)
    html += "<p id=\"url\"><span class=\"k\">打开的地址：</span>" + HtmlEscape(s.url) + "</p>\n";
  html += "<p><span id=\"wait\"><span id=\"n\">" + std::to_string(s.retryInSeconds) +
          "</span> 秒后自动重试，恢复后自动打开。</span><button id=\"retry\">重试</button></p>\n";
  html += "<p id=\"detail\">" + HtmlEscape(s.detail) + "</p>\n";
  // The countdown only changes the number shown and stops at 0; it does not navigate. A click
  // replaces the content of "wait", which detaches the number, and the timer goes on writing to
  // the element held in `el` without effect on the screen.
  html += "<script>\nvar n = " + std::to_string(s.retryInSeconds) +
          ", el = document.getElementById(\"n\");\n"
          "setInterval(function () { if (n > 0) el.textContent = --n; }, 1000);\n"
          "document.getElementById(\"retry\").onclick = function () {\n"
          "  document.getElementById(\"wait\").textContent = \"正在重试…\";\n"
          "  location.href = \"" +
          s.retryUri + "\";\n};\n</script>\n</body></html>\n";
  return html;
}

}  // namespace tavro
