// The command server as the café's page reaches it from a real browser: a request that makes the
// browser ask first (a JSON body) gets the goods service's reply on the café's pages only, and the
// goods service sees only the requests themselves.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "FakeGoodsService.h"
#include "GuiHarness.h"
#include "LoopbackServer.h"
#include "base/PageOrigins.h"
#include "http/CashierAccount.h"
#include "http/CommandServer.h"

namespace tavro {
namespace {

using test::FakeGoodsService;
using test::LoopbackReply;
using test::LoopbackServer;
using test::RunLoopUntil;

std::string Page(uint16_t port) {
  return "<!doctype html><script>\n"
         "fetch('http://127.0.0.1:" +
         std::to_string(port) +
         "/jfserver/', {method: 'POST', headers: {'Content-Type': 'application/json'},\n"
         "  body: '{\"goods\":1}'})\n"
         "  .then(function (r) { return r.text(); })\n"
         "  .then(function (t) { document.title = 'done:read:' + t; },\n"
         "        function () { document.title = 'done:refused'; });\n"
         "</script>";
}

TEST(CommandServerInBrowser, OnlyTheCafesPageReadsTheGoodsServicesReply) {
  ASSERT_TRUE(test::EnsureDisplay());
  auto goods = FakeGoodsService::OnForwardPort();
  goods->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ngoods-ok");
  uint16_t port = 0;
  auto routes = [&port](const std::string&) { return LoopbackReply(200, {}, Page(port)); };
  LoopbackServer cafe(routes, "127.0.0.1");
  LoopbackServer other(routes, "127.0.0.3");

  HttpServerOptions o;
  o.port = 0;
  o.threads = 2;
  o.guard = RequestGuard(PageOrigins({cafe.Url()}));
  CashierAccount account;
  CommandServer server(0, o, ForwardTarget{goods->Address(), "k"}, account);
  ASSERT_TRUE(server.Server().Listening());
  port = server.Server().LocalEndpoint().port();

  struct Case {
    const LoopbackServer& page;
    std::string title;
  } cases[] = {{cafe, "done:read:goods-ok"}, {other, "done:refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.Url());
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_unref(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, c.page.Url().c_str());
    auto title = [view] {
      const char* t = webkit_web_view_get_title(view);
      return std::string(t ? t : "");
    };
    EXPECT_TRUE(RunLoopUntil([&] { return title().starts_with("done:"); })) << title();
    EXPECT_EQ(title(), c.title);
    gtk_widget_destroy(window);
  }
  // The café's one request, as the page sent it: never the preflights, never an empty POST.
  const auto requests = goods->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /shangpin ", 0), 0u) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"goods\":1}")) << requests[0];
}

}  // namespace
}  // namespace tavro
