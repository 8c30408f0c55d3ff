// What the browser host tells the cashier and the page developer when something is wrong: the
// station's own error screen and its retries while the page server is down, the context menu
// without navigation, and the page's console in the log with SetConfig.ini con/devtools=1.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FreePort.h"
#include "GuiHarness.h"
#include "LoopbackServer.h"
#include "PageFakes.h"
#include "TestSupport.h"
#include "base/IniFile.h"
#include "base/Json.h"
#include "base/Logger.h"
#include "base/MainThreadQueue.h"
#include "base/StationSettings.h"
#include "station/gtk/GlibMainThread.h"
#include "web/PageErrorScreen.h"
#include "web/PageFunctions.h"
#include "web/gtk/ContextMenuFilter.h"
#include "web/gtk/FileChooserDialog.h"
#include "web/gtk/WebHost.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::RunLoopUntil;
using test::TempDir;
using test::WriteFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class PageErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::EnsureDisplay()); }
  void TearDown() override {
    host.reset();
    functions.reset();
    if (window) gtk_widget_destroy(window);
  }

  void MakeHost() {
    const StationSettings settings = LoadStationSettings(dir.Path());
    functions = std::make_unique<PageFunctions>(pageWindow, chooser, services, mainThread,
                                                settings.pageKey, dir.Path());
    host =
        std::make_unique<WebHost>(dir.Path(), settings.devTools,
                                  [this](std::string_view name, const Json& args, PageReply reply) {
                                    functions->Call(name, args, std::move(reply));
                                  });
    host->SetLoadEndHandler([this](const std::string& uri) { loadEnds.push_back(uri); });
    host->SetLoadFailedHandler([this](const std::string& reason) { failures.push_back(reason); });
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 452, 248);
    gtk_container_add(GTK_CONTAINER(window), host->Widget());
    gtk_widget_show_all(window);
  }

  // The page start-up with the settings as the INI files hold them now.
  void LoadFirstPage() {
    const StationSettings settings = LoadStationSettings(dir.Path());
    host->LoadFirstPage(settings.pageAddress, settings.pageOrigins);
  }

  std::string Title() const {
    const char* t = webkit_web_view_get_title(host->View());
    return t ? t : "";
  }
  // Runs `script` in whatever the view shows now, the error screen included (RunScript waits for
  // a page).
  void Evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(host->View(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  std::string Log(const char* prefix = "") {
    logFolder->FlushAll();
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(logFolder.Folder(), ec))
      if (e.path().filename().string().starts_with(prefix)) all += ReadFile(e.path().string());
    return all;
  }
  // A new log folder (a log file removed while open would swallow what follows).
  void FreshLog(const std::string& name) { logFolder.MoveTo(dir / (name + "/")); }
  bool ErrorScreenShown() { return host->ShowsErrorScreen() && Title() == kPageErrorTitle; }

  TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  test::RecordingWindow pageWindow;
  test::RecordingServices services;
  FileChooserDialog chooser;
  MainThreadQueue mainThread;  // run from the GLib main loop, as in the station
  GlibMainThread mainLoop{mainThread};
  std::unique_ptr<PageFunctions> functions;
  std::unique_ptr<WebHost> host;
  GtkWidget* window = nullptr;
  std::vector<std::string> loadEnds, failures;
};

// The café's page: tells the title what constate() brought and whether its functions work.
constexpr const char* kCafePage = R"(<!doctype html><meta charset="utf-8"><title>cafe</title>
<script>window.constate = function (n) {
  document.title = "page:" + JSON.stringify({n: n, kl: JsGetExeStr()});
};</script>)";

test::LoopbackReply CafeRoutes(const std::string&) {
  return {200, "", kCafePage};
}

TEST_F(PageErrorsTest, PageServerThatComesUpLateIsLoadedWithoutHelp) {
  const int port = test::FreeLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(port) + "/bar";
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", address);
  MakeHost();
  host->RunScript("constate(1)");  // the link's state, before any page
  const auto start = std::chrono::steady_clock::now();
  LoadFirstPage();

  // The station's screen, in Chinese, naming the setting with its value and the reason.
  ASSERT_TRUE(RunLoopUntil([&] { return ErrorScreenShown(); }, 10000)) << Title();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("拒绝连接"), std::string::npos) << failures[0];
  Evaluate("document.title = 'screen:' + document.body.innerText");
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("screen:"); }, 5000));
  const std::string text = Title();
  for (const std::string& want : {std::string("“设置” → “收银页面地址”"), address, failures[0],
                                  std::string("重试"), std::string("秒后自动重试")})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
  EXPECT_TRUE(loadEnds.empty());  // no page has loaded

  // The server comes up 6 s after the start; nobody helps.
  std::unique_ptr<test::LoopbackServer> server;
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        if (!server && std::chrono::steady_clock::now() - start >= 6s)
          server = std::make_unique<test::LoopbackServer>(CafeRoutes, "127.0.0.1", port);
        return !loadEnds.empty();
      },
      25000))
      << Title();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 6s);
  // After the tries at about 0 and 3 s, the next at about 9 s.
  EXPECT_GE(failures.size(), 2u);
  EXPECT_EQ(loadEnds, std::vector<std::string>{"http://" + address});
  // What waited for the page reaches it, and its functions work.
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("page:"); }, 5000)) << Title();
  EXPECT_EQ(Json::parse(Title().substr(5)), Json::parse(R"({"n": 1, "kl": "kl"})"));
  EXPECT_EQ(host->LoadsEnded(), 1);

  // One entry for the outage, one for its end.
  const std::string errors = Log("ERR"), warnings = Log("WAR");
  EXPECT_EQ(Count(errors, "收银页面无法打开"), 1u) << errors;
  EXPECT_NE(errors.find("httpurl=" + address), std::string::npos) << errors;
  EXPECT_EQ(Count(warnings, "收银页面已恢复"), 1u) << warnings;
  EXPECT_NE(warnings.find("失败 " + std::to_string(failures.size()) + " 次"), std::string::npos)
      << warnings;
  EXPECT_EQ(Log().find("Refused"), std::string::npos);
}

TEST_F(PageErrorsTest, ErrorScreenHasNoFunctionAndItsButtonRetriesAtOnce) {
  const int port = test::FreeLoopbackPort();
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl",
                 "http://127.0.0.1:" + std::to_string(port) + "/");
  const std::string setConfig = ReadFile(dir / "SetConfig.ini");
  MakeHost();
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return ErrorScreenShown(); }, 10000)) << Title();

  // No function, and a call made with this run's real head is refused: the screen is no page of
  // the café's, whatever origin the call claims.
  ASSERT_TRUE(host->Bridge());
  const std::string head = Json(host->Bridge()->Head()).dump();
  Evaluate(
      "var r = {type: typeof JsWriteSetConfigIni};"
      "r.forged = prompt(" +
      head +
      " + JSON.stringify({name: 'JsWriteSetConfigIni', args: ['con', 'httpurl', "
      "'http://127.0.0.2/'], origin: 'http://127.0.0.1:" +
      std::to_string(port) + "'}));document.title = 'probe:' + JSON.stringify(r);");
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("probe:"); }, 5000)) << Title();
  const Json probe = Json::parse(Title().substr(6));
  EXPECT_EQ(probe["type"], "undefined");
  EXPECT_EQ(probe["forged"], "{}");  // undefined
  EXPECT_EQ(ReadFile(dir / "SetConfig.ini"), setConfig);
  EXPECT_NE(Log("ERR").find("Refused the page call JsWriteSetConfigIni"), std::string::npos);

  // The button reaches the host at once, long before the next scheduled try (3 s).
  test::LoopbackServer server(CafeRoutes, "127.0.0.1", port);
  Evaluate("document.getElementById('retry').click()");
  ASSERT_TRUE(RunLoopUntil([&] { return server.Requests() > 0; }, 2000));
  ASSERT_TRUE(RunLoopUntil([&] { return !loadEnds.empty(); }, 5000));
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(Count(Log("WAR"), "收银页面已恢复"), 1u);

  // On the café's page the button's address is nothing: no retry, no navigation.
  const int before = server.Requests();
  host->RunScript("location.href = '" + host->RetryUri() + "'");
  test::RunLoopFor(500);
  EXPECT_EQ(server.Requests(), before);
  EXPECT_EQ(loadEnds.size(), 1u);
}

TEST_F(PageErrorsTest, FileThatIsMissingShowsTheScreenAndCancelledLoadsDoNot) {
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "none.html");
  MakeHost();
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return ErrorScreenShown(); }, 10000)) << Title();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("不存在"), std::string::npos) << failures[0];

  // The file appears; a load replaced by another is no failure.
  WriteFile(dir / "none.html", kCafePage);
  test::LoopbackServer silent("", /*silent=*/true);
  host->LoadUrl(silent.Url());
  ASSERT_TRUE(RunLoopUntil([&] { return silent.Requests() > 0; }, 5000));
  host->RetryNow();
  ASSERT_TRUE(RunLoopUntil([&] { return !loadEnds.empty(); }, 5000)) << Title();
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(Count(Log("ERR"), "收银页面无法打开"), 1u);
  EXPECT_EQ(Count(Log("WAR"), "收银页面已恢复"), 1u);
}

// Addresses the engine cannot open at all: each gets the screen with its own reason, once in the
// log. (The engine shows an empty page for the first two instead of failing.)
TEST_F(PageErrorsTest, WrongAddressesShowTheScreenWithTheirReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "页面地址是空的"},
      {"127.0.0.1:9/", "端口不允许使用"},  // a port browsers refuse
      {"foo://bar", "页面地址无效"},
  };
  int round = 0;
  for (auto [address, reason] : cases) {
    SCOPED_TRACE(address);
    WriteIniString(dir / "SetConfig.ini", "con", "httpurl", address);
    FreshLog("log-" + std::to_string(++round));
    failures.clear();
    MakeHost();
    LoadFirstPage();
    ASSERT_TRUE(RunLoopUntil([&] { return ErrorScreenShown(); }, 10000)) << Title();
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find(reason), std::string::npos) << failures[0];
    host->RetryNow();  // fails the same way, unlogged
    ASSERT_TRUE(RunLoopUntil([&] { return failures.size() == 2 && ErrorScreenShown(); }, 10000));
    EXPECT_EQ(Count(Log("ERR"), "收银页面无法打开"), 1u);
    EXPECT_TRUE(loadEnds.empty());
    host.reset();
    functions.reset();
    gtk_widget_destroy(window);
    window = nullptr;
  }
}

WebKitContextMenu* MenuOf(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction a : actions)
    webkit_context_menu_append(menu, a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(a));
  return menu;
}

std::vector<WebKitContextMenuAction> ActionsOf(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  return out;
}

TEST_F(PageErrorsTest, ContextMenuKeepsEditingAndDropsNavigation) {
  constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  constexpr auto BACK = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
  constexpr auto FORWARD = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
  constexpr auto STOP = WEBKIT_CONTEXT_MENU_ACTION_STOP;
  constexpr auto RELOAD = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
  constexpr auto CUT = WEBKIT_CONTEXT_MENU_ACTION_CUT;
  constexpr auto COPY = WEBKIT_CONTEXT_MENU_ACTION_COPY;
  constexpr auto PASTE = WEBKIT_CONTEXT_MENU_ACTION_PASTE;
  constexpr auto ALL = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
  constexpr auto INSPECT = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
  constexpr auto OPEN_NEW = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW;
  constexpr auto OPEN = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;
  constexpr auto DOWNLOAD = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK;
  constexpr auto COPY_LINK = WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
  struct Case {
    const char* name;
    std::vector<WebKitContextMenuAction> in;
    bool inspector;
    std::vector<WebKitContextMenuAction> out;
  };
  const Case cases[] = {
      // WebKit's menu on an empty spot of the page.
      {"page", {BACK, FORWARD, STOP, RELOAD}, false, {}},
      {"page, developer", {BACK, FORWARD, RELOAD, SEP, INSPECT}, true, {INSPECT}},
      {"text field",
       {CUT, COPY, PASTE, SEP, ALL, SEP, INSPECT},
       false,
       {CUT, COPY, PASTE, SEP, ALL}},
      {"text field, developer",
       {CUT, COPY, PASTE, SEP, ALL, SEP, INSPECT},
       true,
       {CUT, COPY, PASTE, SEP, ALL, SEP, INSPECT}},
      {"link", {OPEN, OPEN_NEW, DOWNLOAD, COPY_LINK, SEP, RELOAD}, false, {COPY_LINK}},
      {"selection",
       {COPY, SEP, BACK, FORWARD, SEP, SEP, RELOAD, SEP, ALL},
       false,
       {COPY, SEP, ALL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebKitContextMenu* menu = MenuOf(c.in);
    EXPECT_EQ(FilterContextMenu(menu, c.inspector), c.out.empty());
    EXPECT_EQ(ActionsOf(menu), c.out);
    g_object_unref(menu);
  }
}

TEST_F(PageErrorsTest, DevToolsPutThePagesConsoleInTheLogOnlyWhenSet) {
  // Messages, an uncaught error, an unhandled rejection, a line break that must not make a line
  // of its own, and a flood.
  test::LoopbackServer server(R"(<!doctype html><meta charset="utf-8"><script>
console.log("hello", {a: 1}, 2);
console.error("bad\nline 伪造");
Promise.reject(new Error("rejected-x"));
document.write('<img src="missing.png">');
setTimeout(function () { throw new Error("boom-x"); }, 0);
setTimeout(function () {
  for (var i = 0; i < 200; i++) console.info("flood " + i);
  document.title = "done:" + JsGetExeStr();
}, 1500);
</script>)");
  // Over HTTP: the engine hides the details of errors thrown by file: pages ("Script error.").
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", server.Url());
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "devtools=1" : "devtools unset");
    if (on)
      WriteIniString(dir / "SetConfig.ini", "con", "devtools", "1");
    else
      WriteIniString(dir / "SetConfig.ini", "con", "devtools", "");
    FreshLog(on ? "log-on" : "log-off");
    MakeHost();
    EXPECT_EQ(host->DevTools(), on);
    EXPECT_EQ(
        webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(host->View())),
        on ? TRUE : FALSE);
    LoadFirstPage();
    ASSERT_TRUE(RunLoopUntil([&] { return Title() == "done:kl"; }, 10000)) << Title();
    if (on) {
      // The dropped ones are counted a second after the flood, which comes 1.5 s after the rest.
      ASSERT_TRUE(
          RunLoopUntil([&] { return Log("WAR").find("dropped") != std::string::npos; }, 5000))
          << Log();
      ASSERT_TRUE(
          RunLoopUntil([&] { return Log("WAR").find("boom-x") != std::string::npos; }, 5000))
          << Log();
      const std::string w = Log("WAR");
      EXPECT_NE(w.find("Page console.log ("), std::string::npos) << w;
      // Each with the page's file and line, not the wrapper's that captures it.
      EXPECT_NE(w.find("): hello {\"a\":1} 2 at " + server.Url() + ":2:"), std::string::npos) << w;
      // Escaped by the log writer: one entry, one line.
      EXPECT_NE(w.find("): bad\\nline 伪造 at " + server.Url() + ":3:"), std::string::npos) << w;
      EXPECT_EQ(w.find("user-script"), std::string::npos) << w;
      EXPECT_NE(
          w.find("Page failed load (" + server.Origin() + "): img " + server.Url() + "missing.png"),
          std::string::npos)
          << w;
      EXPECT_NE(w.find("rejected-x"), std::string::npos) << w;
      EXPECT_NE(w.find("Page uncaught error"), std::string::npos) << w;
      // At most PageConsole::kPerSecond entries in the flood's second, the rest counted.
      const size_t flood = Count(w, "flood ");
      EXPECT_GE(flood, 10u);
      EXPECT_LE(flood, static_cast<size_t>(PageConsole::kPerSecond));
      const size_t at = w.find(" page console messages dropped");
      ASSERT_NE(at, std::string::npos);
      const size_t numberAt = w.rfind(' ', at - 1) + 1;
      const int dropped = std::stoi(w.substr(numberAt, at - numberAt));
      EXPECT_EQ(static_cast<size_t>(dropped) + flood, 200u) << w;
    } else {
      test::RunLoopFor(1500);
      EXPECT_EQ(Log(), "");
    }
    host.reset();
    functions.reset();
    gtk_widget_destroy(window);
    window = nullptr;
  }
}

}  // namespace
}  // namespace tavro
