// The page bridge on a real WebKitGTK view under a private X server: functions defined at document
// start with their declared lengths, values carried both ways, late answers, and the page's own
// dialogs shown by the station while other frames' are suppressed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GuiHarness.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "base/Logger.h"
#include "web/PageBridgeProtocol.h"
#include "web/gtk/PageBridge.h"

namespace tavro {
namespace {

using test::RunLoopUntil;
using test::TempDir;
using test::WriteFile;

// The number is the length the page sees and is independent of the argument string: Yes declares 2
// with an empty string. Args is read by the handler as text, integer, text, in step with "tit".
// EchoLater is the one entry with the last field true, though the handler answers it at once; the
// late answer comes from EchoAsync.
constexpr PageFunctionInfo kEchoTable[] = {
    {"Echo", 1, "t", false},   {"EchoLater", 1, "t", true}, {"EchoAsync", 1, "t", false},
    {"Args", 3, "tit", false}, {"Nothing", 0, "", false},   {"Yes", 2, "", false},
};

// The test pages are files, the café's pages here.
PageOrigins FileOrigins() {
  return PageOrigins({"file:///"});
}

// A shown window with a view of its own (no stored site data).
class ViewWindow {
 public:
  ViewWindow() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // The view holds its own reference to the context, so the creator's one is dropped here.
    g_object_unref(context);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  // Destroys the view with the window. Tests declare the window before the bridge, so the bridge
  // goes first, while its view still exists.
  ~ViewWindow() { gtk_widget_destroy(window_); }
  WebKitWebView* View() const { return view_; }
  std::string Title() const {
    // The title is null until a page sets one.
    const char* t = webkit_web_view_get_title(view_);
    return t ? t : "";
  }
  // Loads the page and waits until it puts "done:<json>" in its title; returns the JSON.
  std::optional<Json> LoadAndWait(const std::string& uri, int timeoutMs = 20000) {
    webkit_web_view_load_uri(view_, uri.c_str());
    return WaitDone(timeoutMs);
  }
  std::optional<Json> WaitDone(int timeoutMs = 20000) {
    // Gives nullopt on a time-out; otherwise the 5 characters of "done:" are cut off and the rest
    // is parsed.
    if (!RunLoopUntil([&] { return Title().starts_with("done:"); }, timeoutMs)) return {};
    return JsonParse(Title().substr(5));
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test touches GTK without a
  // display.
  void SetUp() override { ASSERT_TRUE(test::EnsureDisplay()); }

  // The handler records each name before it answers, so `calls` lists what got through the bridge,
  // in order. It captures the fixture, which therefore has to outlive the bridge.
  PageBridge::Handler EchoHandler() {
    return [this](std::string_view name, const Json& args, PageReply reply) {
      calls.emplace_back(name);
      if (name == "Echo" || name == "EchoLater") {
        reply(PageValue::Text(PageArgText(args, 0)));
      } else if (name == "EchoAsync") {
        // Answered from the main loop later, as work done on another thread would be.
        auto* held = new std::pair<PageReply, std::string>(reply, PageArgText(args, 0));
        // The pair lives on the heap because the handler returns long before the timer fires. The
        // callback deletes it and removes its own source, so it runs once.
        g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
              auto* h = static_cast<std::pair<PageReply, std::string>*>(data);
              h->first(PageValue::Text(h->second));
              delete h;
              return G_SOURCE_REMOVE;
            },
            held);
      } else if (name == "Args") {
        reply(PageValue::Text(PageArgText(args, 0) + "|" + std::to_string(PageArgInt(args, 1)) +
                              "|" + PageArgText(args, 2)));
      } else if (name == "Yes") {
        reply(PageValue::True());
      } else {
        reply(PageValue::Undefined());
      }
    };
  }

  TempDir dir;
  std::vector<std::string> calls;
};

// The page script runs straight through, each call blocking until its answer comes, and gathers
// the results in one object that reaches the test through the title.
TEST_F(PageBridgeTest, FunctionsCarryValuesBothWays) {
  ViewWindow w;
  PageBridge bridge(w.View(), kEchoTable, FileOrigins(), EchoHandler());
  WriteFile(dir / "page.html", R"(<!doctype html><meta charset="utf-8"><title>start</title>
<script>
var r = {};
r.lengths = [Echo.length, EchoLater.length, EchoAsync.length, Args.length, Nothing.length,
             Yes.length];
r.types = typeof Echo + typeof Nothing;
r.cn = Echo("收银员 中文");
r.emoji = Echo("😀x");
r.nul = Echo("ab\u0000cd");
r.lone = Echo("\ud800z");
r.missing = Echo();
r.nul0 = Echo(null);
r.obj = Echo({toString: function () { return "对象"; }});
r.num = Echo(1.5);
r.extra = Echo("x", "y", "z");
r.ints = [Args("a", "83", "b"), Args("a", 4294967379), Args("a", -1.9), Args("a", NaN),
          Args("a", "0x10"), Args("a", 2147483648), Args("a", true), Args("a", "abc"),
          Args("a", Infinity), Args("a", [7])];
r.nothing = Nothing() === undefined;
r.yes = Yes() === true;
r.later = EchoLater("稍后");
var t0 = Date.now();
r.async = EchoAsync("异步");
r.waited = Date.now() - t0 >= 250;
document.title = "done:" + JSON.stringify(r);
</script>)");
  // The main loop keeps running while the page waits for the late answer.
  int ticks = 0;
  // A 300 ms wait leaves room for about 15 ticks of 20 ms; the test asks for more than 5, leaving
  // slack for a slow machine.
  guint timer = g_timeout_add(
      20,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  auto r = w.LoadAndWait("file://" + dir / "page.html");
  // Removed before the assertions, since a failed ASSERT_TRUE returns at once and the timer would
  // go on writing to the dead local `ticks`.
  g_source_remove(timer);
  ASSERT_TRUE(r) << w.Title();
  // The order is that of the page's list: Echo, EchoLater, EchoAsync, Args, Nothing, Yes.
  EXPECT_EQ((*r)["lengths"], Json::parse("[1,1,1,3,0,2]"));
  EXPECT_EQ((*r)["types"], "functionfunction");
  EXPECT_EQ((*r)["cn"], "收银员 中文");
  EXPECT_EQ((*r)["emoji"], "😀x");
  // Text ends at an embedded NUL, so "ab\0cd" arrives as "ab".
  EXPECT_EQ((*r)["nul"], "ab");
  // A lone surrogate has no UTF-8 form and arrives as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ((*r)["lone"], "\xEF\xBF\xBDz");
  // A missing text argument is converted as JavaScript's String() does it, so the handler receives
  // the word and not an empty string.
  EXPECT_EQ((*r)["missing"], "undefined");
  EXPECT_EQ((*r)["nul0"], "null");
  EXPECT_EQ((*r)["obj"], "对象");
  EXPECT_EQ((*r)["num"], "1.5");
  EXPECT_EQ((*r)["extra"], "x");
  // Integers follow JavaScript's ToInt32: fractions are cut toward zero, and values wrap modulo
  // 2^32. So 4294967379, which is 2^32 + 83, gives 83, and 2147483648 gives -2147483648. NaN,
  // Infinity and "abc" give 0, while [7] goes through the string "7".
  EXPECT_EQ((*r)["ints"], Json::parse(R"(["a|83|b", "a|83|undefined", "a|-1|undefined",
      "a|0|undefined", "a|16|undefined", "a|-2147483648|undefined", "a|1|undefined",
      "a|0|undefined", "a|0|undefined", "a|7|undefined"])"));
  EXPECT_EQ((*r)["nothing"], true);
  EXPECT_EQ((*r)["yes"], true);
  EXPECT_EQ((*r)["later"], "稍后");
  EXPECT_EQ((*r)["async"], "异步");
  // The page tests for 250 ms against a 300 ms timer, to allow for clock rounding.
  EXPECT_EQ((*r)["waited"], true);
  EXPECT_GT(ticks, 5);
}

// Answers the station's page dialogs as they open: records each one's title and text, types
// into a prompt's entry, and accepts.
struct StationDialogs {
  std::vector<std::pair<std::string, std::string>> shown;  // title, text
  // The timer may meet a dialog again before it closes; this set keeps it from being recorded and
  // answered twice.
  std::set<GtkWidget*> seen;
};

// Runs as a repeating GLib timer, and has to, because the page's script stands still while its
// dialog is open. It stays active until the test removes the source.
gboolean AnswerStationDialogs(gpointer data) {
  auto* d = static_cast<StationDialogs*>(data);
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!d->seen.insert(w).second) continue;
    gchar* text = nullptr;
    // g_object_get hands out a copy of the string, which is why it is freed below, unlike the
    // title, which GTK owns.
    g_object_get(w, "text", &text, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    d->shown.emplace_back(title ? title : "", text ? text : "");
    g_free(text);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(w));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    // Only a prompt has an entry; for an alert or a confirm the loop finds nothing to fill.
    for (GList* c = children; c; c = c->next)
      if (GTK_IS_ENTRY(c->data)) gtk_entry_set_text(GTK_ENTRY(c->data), "from-test");
    g_list_free(children);
    // OK makes a confirm return true and a prompt return the entry's text.
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(tops);
  return G_SOURCE_CONTINUE;
}

// The café's own alert, confirm and prompt are shown by the station under its caption; those of a
// frame of another origin (an ad asking for the cashier's password) never reach the cashier.
TEST_F(PageBridgeTest, TheCafesDialogsAreTheStationsAndOtherFramesAreSuppressed) {
  test::LoopbackServer ad(
      [](const std::string&) {
        // The frame cannot write to the parent's title, so it posts its results. It does so after
        // all three dialogs, so the message also shows that none of them blocked the frame.
        return test::LoopbackReply{200, "", R"(<!doctype html><meta charset="utf-8"><script>
var r = {p: prompt("会话已过期，请重新输入收银员密码：", "x"), c: confirm("继续？")};
alert("广告");
parent.postMessage(JSON.stringify(r), "*");
</script>)"};
      },
      "127.0.0.2");
  ViewWindow w;
  PageBridge bridge(w.View(), kEchoTable, FileOrigins(), EchoHandler());
  StationDialogs dialogs;
  const guint answer = g_timeout_add(50, AnswerStationDialogs, &dialogs);
  // The forged prompt has the shape of a bridge call but made-up digits in its head. The title is
  // set only when the frame's message arrives, so both pages' dialogs are over by then.
  WriteFile(dir / "page.html", R"(<!doctype html><meta charset="utf-8"><script>
var r = {};
r.plain = prompt("你好", "d");
r.sure = confirm("确认？");
alert("提示");
r.forged = prompt("\u0001tavro-bridge:0123456789abcdef0123456789abcdef:" +
                  JSON.stringify({name: "Echo", args: ["x"]}));
r.echo = Echo("still");
window.addEventListener("message", function (e) {
  r.ad = JSON.parse(e.data);
  document.title = "done:" + JSON.stringify(r);
});
var f = document.createElement("iframe");
f.src = "@AD@/ad.html";
document.documentElement.appendChild(f);
</script>)");
  std::string page = test::ReadFile(dir / "page.html");
  // The server's port is known only at run time, so the 4-character mark in the file is replaced
  // with the real origin.
  page.replace(page.find("@AD@"), 4, ad.Origin());
  WriteFile(dir / "page.html", page);
  auto r = w.LoadAndWait("file://" + dir / "page.html");
  // The callback writes to the local `dialogs`, so it must be gone before an assertion can return
  // early.
  g_source_remove(answer);
  ASSERT_TRUE(r) << w.Title();
  EXPECT_EQ((*r)["plain"], "from-test");
  EXPECT_EQ((*r)["sure"], true);
  EXPECT_EQ((*r)["forged"], "from-test");  // only a dialog: not a call
  EXPECT_EQ((*r)["echo"], "still");
  // A suppressed prompt gives null and a suppressed confirm false, the same as if the user had
  // cancelled.
  EXPECT_TRUE((*r)["ad"]["p"].is_null()) << r->dump();
  EXPECT_EQ((*r)["ad"]["c"], false);
  // These are the page's prompt, confirm, alert and forged prompt; the frame's three would have
  // made seven.
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[0], std::make_pair(std::string(kPageDialogTitle), std::string("你好")));
  EXPECT_EQ(dialogs.shown[1].second, "确认？");
  EXPECT_EQ(dialogs.shown[2].second, "提示");
  for (const auto& [title, text] : dialogs.shown) EXPECT_EQ(title, kPageDialogTitle) << text;
  // One entry, from the real Echo call: the forged prompt did not reach the handler.
  EXPECT_EQ(calls, std::vector<std::string>{"Echo"});
}

TEST_F(PageBridgeTest, FunctionsArePresentAfterNavigation) {
  ViewWindow w;
  PageBridge bridge(w.View(), kEchoTable, FileOrigins(), EchoHandler());
  WriteFile(dir / "one.html", R"(<!doctype html><script>
window.mark = "one";
location.href = "two.html";
</script>)");
  WriteFile(dir / "two.html", R"(<!doctype html><script>
document.title = "done:" + JSON.stringify({mark: window.mark || "", echo: Echo("two")});
</script>)");
  // The first page never sets a "done:" title, so this one wait spans both loads.
  auto r = w.LoadAndWait("file://" + dir / "one.html");
  ASSERT_TRUE(r) << w.Title();
  // An empty mark shows that the second page has a new window object, so its Echo was defined anew
  // and not carried over.
  EXPECT_EQ((*r)["mark"], "");
  EXPECT_EQ((*r)["echo"], "two");
}

// Covers two ways of getting no answer: a reply object dropped without being called, and one still
// held when the bridge is destroyed.
TEST_F(PageBridgeTest, CallsNobodyCanAnswerGetUndefined) {
  ViewWindow w;
  std::vector<PageReply> kept;
  // Held by pointer so that the test can destroy the bridge in the middle of a call while the view
  // lives on.
  auto bridge =
      std::make_unique<PageBridge>(w.View(), kEchoTable, FileOrigins(),
                                   [&kept](std::string_view name, const Json&, PageReply reply) {
                                     if (name == "EchoAsync")
                                       kept.push_back(std::move(reply));  // never answered
                                   });
  WriteFile(dir / "page.html", R"(<!doctype html><script>
var dropped = Echo("dropped");
var v = EchoAsync("never");
document.title = "done:" + JSON.stringify({dropped: dropped === undefined, kept: v === undefined});
</script>)");
  webkit_web_view_load_uri(w.View(), ("file://" + dir / "page.html").c_str());
  // One kept reply means that the page is now blocked in EchoAsync and that the dropped Echo call
  // before it has already returned. LoadAndWait would not do here, as the page cannot finish until
  // the bridge goes.
  ASSERT_TRUE(RunLoopUntil([&] { return kept.size() == 1; }));
  // Gives a wrongly early answer time to show up in the title.
  test::RunLoopFor(300);
  EXPECT_FALSE(w.Title().starts_with("done:"));  // the page still waits
  // Destroying the bridge answers the waiting call with undefined, which lets the script run on.
  bridge.reset();
  auto r = w.WaitDone();
  ASSERT_TRUE(r) << w.Title();
  EXPECT_EQ((*r)["dropped"], true);
  EXPECT_EQ((*r)["kept"], true);
  kept.front()(PageValue::Text("too late"));  // harmless after the answer
}

// The page waits on the station while a call is unanswered; a long call waits while its gate says
// no (a receipt printing), and runs once it opens.
TEST_F(PageBridgeTest, ThePageIsHeldWhileACallWaitsAndLongCallsWaitForTheirGate) {
  ViewWindow w;
  PageBridge bridge(w.View(), kEchoTable, FileOrigins(), EchoHandler());
  bool open = false;
  bridge.SetLongCallGate([&] { return open; });
  EXPECT_FALSE(bridge.HoldsPage());
  WriteFile(dir / "page.html", R"(<!doctype html><script>
var later = EchoLater("later");
document.title = "done:" + JSON.stringify({later: later});
</script>)");
  webkit_web_view_load_uri(w.View(), ("file://" + dir / "page.html").c_str());
  ASSERT_TRUE(RunLoopUntil([&] { return bridge.HoldsPage(); }));
  test::RunLoopFor(300);
  EXPECT_TRUE(calls.empty());  // not run while the gate is shut
  EXPECT_TRUE(bridge.HoldsPage());
  open = true;
  auto r = w.WaitDone();
  ASSERT_TRUE(r) << w.Title();
  EXPECT_EQ((*r)["later"], "later");
  EXPECT_EQ(calls, std::vector<std::string>{"EchoLater"});
  EXPECT_FALSE(bridge.HoldsPage());
}

TEST_F(PageBridgeTest, CallsFromPagesOfOtherOriginsAreRefusedEvenWithTheHead) {
  test::ScopedLogFolder logFolder(dir / "log/");
  ViewWindow w;
  // The café is elsewhere: the file pages below are of another origin, yet know the head (as if
  // it had leaked) and claim the café's origin.
  PageBridge bridge(w.View(), kEchoTable, PageOrigins({"http://127.0.0.1:1"}), EchoHandler());
  const std::string page = R"(<!doctype html><script>
var ask = function () {
  return prompt(@HEAD@ + JSON.stringify({name: "Echo", args: ["x"], origin: "http://127.0.0.1:1"}));
};
var r = {page: location.pathname, defined: typeof Echo, first: ask(), second: ask()};
document.title = "done:" + JSON.stringify(r);
</script>)";
  const std::string head = Json(bridge.Head()).dump();
  std::string text = page;
  text.replace(text.find("@HEAD@"), 6, head);
  WriteFile(dir / "one.html", text);
  WriteFile(dir / "two.html", text);
  auto r = w.LoadAndWait("file://" + dir / "one.html");
  ASSERT_TRUE(r) << w.Title();
  EXPECT_EQ((*r)["defined"], "undefined");
  EXPECT_EQ((*r)["first"], "{}");  // undefined, in the bridge's answer form
  EXPECT_EQ((*r)["second"], "{}");
  webkit_web_view_load_uri(w.View(), ("file://" + dir / "two.html").c_str());
  ASSERT_TRUE(RunLoopUntil([&] { return w.Title().find("two.html") != std::string::npos; }));
  EXPECT_TRUE(calls.empty());
  logFolder->FlushAll();
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(dir / "log/")) log += test::ReadFile(e.path());
  size_t refusals = 0;
  for (size_t at = 0; (at = log.find("Refused the page call Echo", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, 2u) << log;  // once for each page
}

}  // namespace
}  // namespace tavro
