// The browser host with the page functions, driven from real pages under a private X server.
#include <dirent.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AccountListener.h"
#include "GuiHarness.h"
#include "LoopbackServer.h"
#include "PageFakes.h"
#include "TestSupport.h"
#include "base/Aes.h"
#include "base/IniFile.h"
#include "base/Json.h"
#include "base/Logger.h"
#include "base/MainThreadQueue.h"
#include "base/Narrow.h"
#include "base/StationSettings.h"
#include "station/gtk/GlibMainThread.h"
#include "web/PageFunctionTable.h"
#include "web/PageFunctions.h"
#include "web/gtk/FileChooserDialog.h"
#include "web/gtk/WebHost.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::RunLoopUntil;
using test::TempDir;
using test::WriteFile;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, because an empty one is found at every
// position.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, what.size(), with);
  return text;
}

// Moves on by one character after a match, so overlapping matches count as well: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each file adds its name even when it is empty, so an empty result means that the folder holds no
// log file at all. A folder that cannot be opened also gives an empty text, because the error goes
// to the error code and not into an exception.
std::string AllLogText(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec))
    all += e.path().filename().string() + ":\n" + ReadFile(e.path().string());
  return all;
}

// Undoes what encodeURIComponent did in the page: "%41" becomes "A". A "%" with fewer than two
// characters behind it is copied as it stands, and "+" is not turned into a space. Non-ASCII text
// comes back byte by byte as UTF-8.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The reports a probe page sent to its server ("/report?<json>"), by their "via".
std::map<std::string, Json> ProbeReports(const test::LoopbackServer& server) {
  std::map<std::string, Json> reports;
  for (const std::string& target : server.Targets()) {
    if (!target.starts_with("/report?")) continue;
    // The first 8 characters are "/report?" itself. A report that is not valid JSON is left out,
    // and a later one with the same "via" replaces the earlier.
    auto r = JsonParse(PercentDecode(target.substr(8)));
    if (r) reports[JsonText(*r, "via")] = *r;
  }
  return reports;
}

// Answers the file dialogs as they open, one entry each: a path to pick, or "" to cancel.
struct DialogAnswers {
  std::vector<std::string> paths;
  // Counts the different dialogs noticed so far, and paths[shown - 1] is the answer for the
  // present one. A dialog beyond the list raises it to paths.size() + 1 and gets no answer, so a
  // test that compares the count notices the surplus.
  size_t shown = 0;
  // The dialog answered last, used just for comparing pointers: it tells a newly opened dialog
  // from one that is still open at the next tick.
  GtkWidget* current = nullptr;
};

// A GLib timer callback that answers a dialog in steps. The first tick that sees a new dialog
// cancels it or sets the file name; a later tick accepts it, once the dialog reports that same
// file as chosen. Each path returns G_SOURCE_CONTINUE, so the timer runs until the test removes
// it.
gboolean AnswerFileDialog(gpointer data) {
  auto* a = static_cast<DialogAnswers*>(data);
  // The list is the caller's to free, the windows in it are not.
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      dialog = GTK_WIDGET(l->data);
  g_list_free(tops);
  if (!dialog || a->shown > a->paths.size()) return G_SOURCE_CONTINUE;
  if (dialog != a->current) {
    a->current = dialog;
    ++a->shown;
    if (a->shown > a->paths.size()) return G_SOURCE_CONTINUE;
    const std::string& path = a->paths[a->shown - 1];
    if (path.empty()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return G_SOURCE_CONTINUE;
    }
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
    return G_SOURCE_CONTINUE;
  }
  // The dialog selects the file once it has read the folder.
  const std::string& path = a->paths[a->shown - 1];
  // Returns a new string, or null while nothing is selected, so the null check has to come before
  // the comparison and the string is freed on both outcomes.
  char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (chosen && path == chosen) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_free(chosen);
  return G_SOURCE_CONTINUE;
}

// A test writes its INI files and pages into dir, then calls MakeHost and LoadFirstPage. The pages
// hand their results back through document.title, which the test polls while it runs the GTK loop.
// Calls that reach the station end up in the recording fakes.
class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::EnsureDisplay()); }
  void TearDown() override { DestroyHost(); }
  // The host goes first because its callback uses the functions, and the window that held its
  // widget goes last. Clearing the window pointer makes a second call harmless, which matters
  // because TearDown calls this again after a test has done so itself.
  void DestroyHost() {
    host.reset();
    functions.reset();
    if (window) gtk_widget_destroy(window);
    window = nullptr;
  }

  // The host in a shown window, as the main window will hold it.
  void MakeHost() {
    // Read afresh for each host, so a test has to write the INI values before this call. The page
    // key and the devtools switch are handed over here; the address and the origins are read again
    // in LoadFirstPage.
    const StationSettings settings = LoadStationSettings(dir.Path());
    functions = std::make_unique<PageFunctions>(pageWindow, chooser, services, mainThread,
                                                settings.pageKey, dir.Path());
    host =
        std::make_unique<WebHost>(dir.Path(), settings.devTools,
                                  [this](std::string_view name, const Json& args, PageReply reply) {
                                    functions->Call(name, args, std::move(reply));
                                  });
    // The list belongs to the fixture and is not cleared with the host, so load ends of a second
    // host are added to those of the first.
    host->SetLoadEndHandler([this](const std::string& uri) { loadEnds.push_back(uri); });
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 452, 248);
    gtk_container_add(GTK_CONTAINER(window), host->Widget());
    gtk_widget_show_all(window);
    chooser.SetParent(GTK_WINDOW(window));
  }

  // The page start-up with the settings as the INI files hold them now.
  void LoadFirstPage() {
    const StationSettings settings = LoadStationSettings(dir.Path());
    host->LoadFirstPage(settings.pageAddress, settings.pageOrigins);
  }

  std::string Title() const {
    // Null until a page has a title, and a std::string must not be built from null.
    const char* t = webkit_web_view_get_title(host->View());
    return t ? t : "";
  }
  // Gives nothing on a timeout and also when the text behind "done:" is not JSON. A title left
  // from an earlier page satisfies the wait at once, so a test that waits twice on one view must
  // first see the title change or the new page load.
  std::optional<Json> WaitDone(int timeoutMs = 30000) {
    if (!RunLoopUntil([&] { return Title().starts_with("done:"); }, timeoutMs)) return {};
    return JsonParse(Title().substr(5));
  }
  std::string LogText() {
    // Entries may still be waiting in the logger, so they are written out before the files are
    // read.
    logFolder->FlushAll();
    return AllLogText(dir / "log/");
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the log folder
  // inside it and all objects that were given its path. The fakes, the chooser and the queue
  // likewise outlive the functions built on them.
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
  std::vector<std::string> loadEnds;
};

TEST_F(WebHostTest, PageFindsEveryFunctionWithItsDeclaredLength) {
  WriteFile(dir / "page.html", R"(<!doctype html><meta charset="utf-8"><script>
var expected = @TABLE@, r = {missing: [], lengths: []};
for (var i = 0; i < expected.length; i++) {
  var f = window[expected[i][0]];
  if (typeof f !== "function") r.missing.push(expected[i][0]);
  else r.lengths.push(f.length);
}
r.ua = navigator.userAgent;
r.kl = JsGetExeStr();
document.title = "done:" + JSON.stringify(r);
</script>)");
  // Both arrays follow the order of the table. The page walks the same order, so its lengths can
  // be compared element by element; a function that is not found is left out of them and shows up
  // in "missing".
  Json table = Json::array(), lengths = Json::array();
  for (const auto& f : PageFunctionTable()) {
    table.push_back(Json::array({std::string(f.name), f.declaredArgs}));
    lengths.push_back(f.declaredArgs);
  }
  ASSERT_FALSE(table.empty());
  // The page was first written with its placeholder; here it is read back and the table goes in as
  // a JavaScript array literal, which its JSON text already is.
  WriteFile(dir / "page.html", Replace(ReadFile(dir / "page.html"), "@TABLE@", table.dump()));
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");
  WriteIniString(dir / "SetConfig.ini", "con", "jfserverip", "10.1.2.3");

  MakeHost();
  LoadFirstPage();
  LoadFirstPage();  // once only
  auto r = WaitDone();
  ASSERT_TRUE(r) << Title();
  EXPECT_EQ((*r)["missing"], Json::array());
  EXPECT_EQ((*r)["lengths"], lengths);
  EXPECT_EQ((*r)["ua"], StationUserAgent());
  EXPECT_EQ((*r)["kl"], "kl");
  // The title is set while the page is still being parsed, so the load end may come after WaitDone
  // has returned.
  EXPECT_TRUE(RunLoopUntil([&] { return !loadEnds.empty(); }));
  // Exactly one entry, which also shows that the second LoadFirstPage started no load of its own.
  EXPECT_EQ(loadEnds, std::vector<std::string>{"file://" + dir / "page.html"});
}

TEST_F(WebHostTest, FunctionsDoTheirWorkFromThePage) {
  WriteFile(dir / "57.bin", std::string(57, 'x'));
  WriteFile(dir / "3.bin", "abc");
  WriteFile(dir / "1234.bin", std::string(1234, '\x7f'));
  std::filesystem::create_directory(dir / "folder");
  // Enciphered outside the page, with a NUL inside the plain text.
  const std::string nulHex =
      AesEncodeStr(std::string("ab\0cd", 5), "73514gate", AesKeySize::aks128, false);
  // The expected cipher text is made from the code page's bytes, not from UTF-8, because that is
  // the form the page function enciphers. Feeding UTF-8 in here would give another hex string for
  // the Chinese characters.
  const std::string cnHex =
      AesEncodeStr(Utf8ToNarrow("中文abc"), "73514gate", AesKeySize::aks128, false);
  // Long enough to notice a blocked main loop: 300 ms has room for about 15 ticks of the 20 ms
  // timer below.
  services.forwardDelayMs = 300;
  // The length is given because the text has a NUL inside: six UTF-8 bytes for the first two
  // characters, the NUL, and one byte more. The page is expected to get what stands before the
  // NUL.
  services.forwardReply = std::string("回复\0尾", 8);
  // All results are gathered in one object and sent as JSON. JSON drops members that are
  // undefined, so calls without a result are compared with undefined in the page, while writeBad
  // is recognised by its missing key.
  std::string page = R"(<!doctype html><meta charset="utf-8"><script>
var r = {};
r.writeIni = JsWriteIni("节", "键", "值😀");
r.readIni = JsReadIni("节", "键");
r.readMissing = JsReadIni("无", "无");
r.writeBad = JsWriteIni("a", "k=x", "v");
r.writeSet = JsWriteSetConfigIni("con", "test", "写入");
r.readSet = JsReadSetConfigIni("con", "test");
r.readSetHost = JsReadSetConfigIni("con", "jfserverip");
r.jiamiEmpty = JsJiamiStr("");
r.jiami1 = JsJiamiStr("a").length;
r.jiami16 = JsJiamiStr("0123456789abcdef").length;
r.jiami17 = JsJiamiStr("0123456789abcdefg").length;
r.jiamiCn = JsJiamiStr("中文abc");
r.roundTrip = JsJiemiStr(JsJiamiStr("收银员 a1"));
r.emoji = JsJiemiStr(JsJiamiStr("😀"));
r.jiemiNul = JsJiemiStr("@NULHEX@");
r.jiemiBad = JsJiemiStr("ABCDEF");
r.jiemiNotHex = JsJiemiStr("zz");
r.b64_57 = JsGetFileBase64("@DIR@57.bin");
r.b64_3 = JsGetFileBase64("@DIR@3.bin");
r.b64_missing = JsGetFileBase64("@DIR@none.bin");
r.b64_folder = JsGetFileBase64("@DIR@folder");
r.log = JsWriteLog("日志😀") === undefined;
r.chosen = JSON.parse(JsGetFileName());
r.cancelled = JsGetFileName() === undefined;
r.forward = JsGetHttpSend("请求");
r.print = JsPrintReport('{"a":1}', "1", "打印机") === undefined;
r.printNames = JsGetPrintNames();
JsEditXiaoShouReport();
JsEditJiaoBanReport();
JsMoveFrm(1, 2);
JsMinFrm();
JsMaxFrm();
JsCloseFrm();
JsActiveFrm();
r.login = JsLoginSaveAccWbid("a1", 4294967379) === undefined;
r.exit = JsExitExe() === undefined;
document.title = "done:" + JSON.stringify(r);
</script>)";
  page = Replace(page, "@DIR@", dir.Path());
  page = Replace(page, "@NULHEX@", nulHex);
  WriteFile(dir / "page.html", page);
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");
  WriteIniString(dir / "SetConfig.ini", "con", "jfserverip", "10.1.2.3");

  // One answer for each of the page's two JsGetFileName calls: the first picks the file, the
  // second is cancelled.
  DialogAnswers answer{{dir / "1234.bin", ""}};
  guint watcher = g_timeout_add(50, AnswerFileDialog, &answer);
  MakeHost();
  int ticks = 0;
  guint ticker = g_timeout_add(
      20,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  LoadFirstPage();
  auto r = WaitDone();
  // Both timers hold pointers to locals of this test, so they are removed before the first
  // assertion that can return early. Otherwise they would go on firing with pointers to variables
  // that no longer exist.
  g_source_remove(watcher);
  g_source_remove(ticker);
  ASSERT_TRUE(r) << Title() << " dialogs " << answer.shown << " services " << services.calls.size()
                 << " window " << pageWindow.calls.size() << "\n"
                 << LogText();

  EXPECT_EQ((*r)["writeIni"], true);
  EXPECT_EQ((*r)["readIni"], "值?");  // cofin.ini is in the code page
  EXPECT_EQ((*r)["readMissing"], "");
  EXPECT_FALSE(r->contains("writeBad"));  // undefined
  EXPECT_EQ((*r)["writeSet"], true);
  EXPECT_EQ((*r)["readSet"], "写入");
  EXPECT_EQ((*r)["readSetHost"], "10.1.2.3");
  EXPECT_EQ(ReadIniString(dir / "cofin.ini", "节", "键", "-"), "值?");

  EXPECT_EQ((*r)["jiamiEmpty"], "");
  // Hex takes two digits a byte and the cipher works in blocks of 16 bytes. One character is
  // padded to a block, giving 32 digits; 16 characters fill the block exactly and add no further
  // one; 17 need two blocks, giving 64.
  EXPECT_EQ((*r)["jiami1"], 32);
  EXPECT_EQ((*r)["jiami16"], 32);
  EXPECT_EQ((*r)["jiami17"], 64);
  EXPECT_EQ((*r)["jiamiCn"], cnHex);
  EXPECT_EQ((*r)["roundTrip"], "收银员 a1");
  // The character is not in the code page, so it is already lost when the text is enciphered, and
  // deciphering returns the question mark.
  EXPECT_EQ((*r)["emoji"], "?");
  EXPECT_EQ((*r)["jiemiNul"], "ab");
  // Six hex digits are 3 bytes, which is no whole block. The page gets an empty text and the
  // reason goes to the log, checked at the end.
  EXPECT_EQ((*r)["jiemiBad"], "");
  EXPECT_EQ((*r)["jiemiNotHex"], "");

  EXPECT_EQ((*r)["b64_57"], Base64EncodeLines(std::string(57, 'x')));
  // 57 bytes make 76 Base64 characters, one full line, and the line break adds two. So a full line
  // is ended even when nothing follows it, while the 3-byte file gives "YWJj" with no break.
  EXPECT_EQ(JsonAsText(&(*r)["b64_57"]).size(), 78u);
  EXPECT_TRUE(JsonAsText(&(*r)["b64_57"]).ends_with("\r\n"));
  EXPECT_EQ((*r)["b64_3"], "YWJj");
  EXPECT_EQ((*r)["b64_missing"], "");
  EXPECT_EQ((*r)["b64_folder"], "");

  EXPECT_EQ((*r)["chosen"]["filename"], dir / "1234.bin");
  EXPECT_EQ((*r)["chosen"]["size"], 1234);
  EXPECT_EQ((*r)["cancelled"], true);
  EXPECT_EQ(answer.shown, 2u);

  EXPECT_EQ((*r)["forward"], "回复");
  // Forwarding has to run on another thread: the main one must keep serving the window while the
  // page waits for its answer.
  EXPECT_NE(services.forwardThread, std::this_thread::get_id());
  EXPECT_GT(ticks, 10);  // the window kept running while the page waited
  // A raw string, so the backslash is literal: the page receives the escape sequence as text, not
  // the character it stands for.
  EXPECT_EQ((*r)["printNames"], R"([{"name":"\u53f0"}])");

  // The page passed 4294967379, which is 2^32 + 83, and 83 is what arrives: the number is cut to
  // its low 32 bits.
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"Forward 请求", "Print {\"a\":1} 1 打印机", "EditXiaoShou",
                                      "EditJiaoBan", "LogIn a1 83"}));
  // The login appears in both lists, as LogIn among the services and as ResizeAfterLogin here.
  // JsCloseFrm just hides the window; JsExitExe is the call that closes it.
  EXPECT_EQ(pageWindow.calls,
            (std::vector<std::string>{"DragMove", "Minimize", "Maximize", "Hide", "BringToFront",
                                      "ResizeAfterLogin", "Close"}));
  EXPECT_EQ((*r)["login"], true);
  EXPECT_EQ((*r)["exit"], true);

  const std::string log = LogText();
  EXPECT_NE(log.find("日志😀"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid buffer size for decryption=JsJiemiStr="), std::string::npos) << log;
  // The missing file and the folder gave the page an empty text without a log entry.
  EXPECT_EQ(log.find("=FileToBase64="), std::string::npos) << log;
}

TEST_F(WebHostTest, ScriptsThatFailStaySilent) {
  WriteFile(dir / "page.html", R"(<!doctype html><title>loaded</title>)");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");
  MakeHost();
  host->RunScript("document.title = 'too early'");  // no page yet: waits for it, runs first
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return host->FirstLoadEnded(); }));
  // Neither function exists in this page, and the next two scripts fail on a syntax error and on
  // an exception. The last script, which sets the title, shows that none of these failures keeps
  // later scripts from running.
  host->RunScript("constate(1)");
  host->RunScript("TopAskUpdateXiaoShouList()");
  host->RunScript("this is not ((( script");
  host->RunScript("throw new Error('x')");
  host->RunScript("document.title = 'done:' + JSON.stringify([typeof JsGetExeStr, '中文'])");
  auto r = WaitDone();
  ASSERT_TRUE(r) << Title();
  EXPECT_EQ(*r, Json::parse(R"(["function", "中文"])"));
  // Stricter than searching for a message: LogText names each file, so even an empty log file
  // would fail this.
  EXPECT_EQ(LogText(), "");
}

TEST_F(WebHostTest, DefaultAddressStillEndsTheLoad) {
  MakeHost();
  std::string asked;  // the address the load started with
  // The address is taken when the load starts, because the error screen may have replaced it by
  // the time the test looks. The unary plus turns the lambda into the plain function pointer that
  // the cast needs.
  g_signal_connect(host->View(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer out) {
                     if (event == WEBKIT_LOAD_STARTED)
                       *static_cast<std::string*>(out) = webkit_web_view_get_uri(view);
                   }),
                   &asked);
  LoadFirstPage();  // no SetConfig.ini: "127.0.0.1", a web address
  // A page there, or (nothing listening) the station's error screen.
  ASSERT_TRUE(RunLoopUntil([&] { return !loadEnds.empty() || host->ShowsErrorScreen(); }, 30000));
  EXPECT_EQ(asked, "http://127.0.0.1/");
}

TEST_F(WebHostTest, CookiesAreKeptBesideTheExecutable) {
  // The max-age matters: a cookie without one lasts for the session and would not be kept on disk.
  // The server also stays up across both hosts, so the second run asks the same address and port.
  test::LoopbackServer server(R"(<!doctype html><script>
var before = document.cookie;
document.cookie = "station=kept; max-age=86400; path=/";
document.title = "done:" + JSON.stringify({before: before, kl: JsGetExeStr()});
</script>)");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", server.Url());
  MakeHost();
  LoadFirstPage();
  auto first = WaitDone();
  ASSERT_TRUE(first) << Title();
  // Shows that the cookie found in the second run was set by the first and did not come from
  // elsewhere.
  EXPECT_EQ((*first)["before"], "");
  EXPECT_EQ((*first)["kl"], "kl");  // functions on an http page too
  DestroyHost();
  // Lets the loop run on, so that the engine's remaining work is done before the cookie file is
  // looked for and a second engine opens the same folder.
  test::RunLoopFor(500);
  EXPECT_TRUE(std::filesystem::exists(dir / "WebData/cookies.sqlite"));

  // A new engine with the same folder, as after a restart.
  MakeHost();
  LoadFirstPage();
  auto second = WaitDone();
  ASSERT_TRUE(second) << Title();
  EXPECT_EQ((*second)["before"], "station=kept");
}

// Child processes of this program whose name starts with `prefix`.
std::vector<pid_t> ChildProcesses(const std::string& prefix) {
  std::vector<pid_t> found;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Processes are the entries of /proc whose names consist of digits; the rest is system
    // information.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    // A process can end between the listing of the folder and the reading of its file; it is then
    // passed over.
    try {
      stat = ReadFile(e.path() / "stat");
    } catch (const std::exception&) {
      continue;
    }
    // The line reads "12 (name) S 7 ...". The name may itself contain brackets and spaces, so it
    // reaches from the first opening bracket to the last closing one.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    // From the closing bracket, 4 characters skip the bracket, a blank, the one-letter state and
    // another blank. In "12 (name) S 7" that lands on the 7, the parent's number.
    const pid_t ppid = std::stoi(stat.substr(close + 4));
    if (ppid == getpid() && comm.starts_with(prefix)) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(WebHostTest, EngineThatCannotStartIsReportedWithItsLibrary) {
  EXPECT_EQ(WebEngineLibraryName(), "libwebkit2gtk-4.1.so.0");
  EXPECT_EQ(WebEngineErrorMessage(), "Load libwebkit2gtk-4.1.so.0 Error,Please check the file!");
  EXPECT_FALSE(WebEngineProblem());  // this machine has the engine
  std::filesystem::create_directory(dir / "helpers");
  // An empty folder takes the place of the engine's helper programs, so the check has to miss the
  // web process and name it.
  auto problem = WebEngineProblem(dir / "helpers");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("WebKitWebProcess"), std::string::npos);

  // The web process dies before any load has ended.
  test::LoopbackServer server("", /*silent=*/true);
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", server.Url());
  MakeHost();
  std::string failure;
  host->SetEngineFailedHandler([&](const std::string& message) { failure = message; });
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return server.Requests() > 0; }));
  // Linux keeps 15 characters of a process name, so the last "s" of WebKitWebProcess is missing
  // here on purpose.
  std::vector<pid_t> web = ChildProcesses("WebKitWebProces");
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) kill(pid, SIGKILL);
  ASSERT_TRUE(RunLoopUntil([&] { return !failure.empty(); }));
  EXPECT_EQ(failure, WebEngineErrorMessage());
  EXPECT_FALSE(host->FirstLoadEnded());
}

TEST_F(WebHostTest, PageIsReloadedWhenItsProcessDiesLater) {
  WriteFile(dir / "page.html", R"(<!doctype html><script>
document.title = "done:" + JSON.stringify(JsGetExeStr());
</script>)");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");
  MakeHost();
  bool engineFailed = false;
  host->SetEngineFailedHandler([&](const std::string&) { engineFailed = true; });
  LoadFirstPage();
  ASSERT_TRUE(WaitDone());
  // The title comes before the load end. Killing the process between the two would count as an
  // engine that could not start, so the test waits for the load end first.
  ASSERT_TRUE(RunLoopUntil([&] { return host->LoadsEnded() == 1; }));
  for (pid_t pid : ChildProcesses("WebKitWebProces")) kill(pid, SIGKILL);
  // The second load end is the reload that the host starts by itself; the test asks for nothing
  // here.
  ASSERT_TRUE(RunLoopUntil([&] { return host->LoadsEnded() == 2; }));
  auto r = WaitDone();
  ASSERT_TRUE(r) << Title();
  EXPECT_EQ(*r, "kl");
  EXPECT_FALSE(engineFailed);
  EXPECT_NE(LogText().find("=TWebHost="), std::string::npos);
}

// What a page of another origin finds: no function of its own, nothing of the café's page. It
// tells its own server, as a page cannot tell the station.
constexpr const char* kProbePage = R"(<!doctype html><script>
var names = @NAMES@, r = {via: location.search.slice(5), defined: []};
names.forEach(function (n) { if (typeof window[n] !== "undefined") r.defined.push(n); });
try { r.top = typeof top.JsGetExeStr; } catch (e) { r.top = "blocked"; }
try { top.JsWriteSetConfigIni("con", "httpurl", "http://127.0.0.2/"); r.write = "called"; }
catch (e) { r.write = "blocked"; }
new Image().src = "/report?" + encodeURIComponent(JSON.stringify(r));
</script>)";

TEST_F(WebHostTest, OnlyTheCafesOriginsGetTheFunctions) {
  Json names = Json::array();
  for (const auto& f : PageFunctionTable()) names.push_back(std::string(f.name));
  const std::string probe = Replace(kProbePage, "@NAMES@", names.dump());
  // Keeps its own copy of the page text, so each server that holds a copy of this function is
  // independent of the others.
  auto probeRoutes = [probe](const std::string& target) {
    if (target.starts_with("/probe.html")) return test::LoopbackReply{200, "", probe};
    return test::LoopbackReply{200, "", ""};
  };
  test::LoopbackServer foreign(probeRoutes, "127.0.0.2");
  test::LoopbackServer otherPort(probeRoutes, "127.0.0.1");  // same host, another origin
  // Ends in "via=", so each place that uses it appends its own word, and the report tells which
  // way led to the foreign page.
  const std::string away = foreign.Origin() + "/probe.html?via=";
  // Three frames: one of the page's own origin, one of another host and one of the same host on
  // another port. The listener takes messages of its own origin only, so no foreign frame can
  // write the title the test waits for.
  const std::string index = R"(<!doctype html><title>index</title>
<a id="next" href="/next.html">next</a>
<iframe src="/frame.html"></iframe>
<iframe src="@AWAY@iframe"></iframe>
<iframe src="@PORT@/probe.html?via=port"></iframe>
<script>
window.addEventListener("message", function (e) {
  if (e.origin === location.origin) document.title = "index:" + e.data;
});
</script>)";
  // The frame first proves that it has the functions and can reach those of the page around it,
  // then follows a link to the foreign server. That navigation inside a frame is let through, so
  // the page arriving there must find no functions although the frame had them before.
  const std::string frame = R"(<!doctype html><a id="ad" href="@AWAY@frame-click">ad</a><script>
parent.postMessage(JsGetExeStr() + "," + typeof top.JsWriteIni, "*");
document.getElementById("ad").click();
</script>)";
  const std::string next = R"(<!doctype html><a id="away" href="@AWAY@link">away</a><script>
document.title = "next:" + JsGetExeStr();
</script>)";
  auto fill = [&](std::string page) {
    return Replace(Replace(page, "@AWAY@", away), "@PORT@", otherPort.Origin());
  };
  test::LoopbackServer cafe(
      [&](const std::string& target) {
        if (target == "/index.html") return test::LoopbackReply{200, "", fill(index)};
        if (target == "/frame.html") return test::LoopbackReply{200, "", fill(frame)};
        if (target == "/next.html") return test::LoopbackReply{200, "", fill(next)};
        if (target == "/redirect") return test::LoopbackReply{302, away + "redirect", ""};
        return test::LoopbackReply{404, "", ""};
      },
      "127.0.0.1");
  // The page address without a scheme, as cafés write it.
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl",
                 "127.0.0.1:" + std::to_string(cafe.Port()) + "/index.html");
  WriteIniString(dir / "cofin.ini", "msg", "msgurl", "127.0.0.1");
  // Both INI files are kept as they are before any page runs, to be compared byte for byte at the
  // end.
  const std::string setConfig = ReadFile(dir / "SetConfig.ini");
  const std::string cofin = ReadFile(dir / "cofin.ini");

  MakeHost();
  LoadFirstPage();
  // A frame of the café's origin has the functions.
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("index:"); })) << Title();
  EXPECT_EQ(Title(), "index:kl,function");
  // So has a page reached by navigation inside the origin.
  host->RunScript("document.getElementById('next').click()");
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("next:"); })) << Title();
  EXPECT_EQ(Title(), "next:kl") << webkit_web_view_get_uri(host->View()) << LogText();
  // A link and a redirect to another origin never leave the café's page.
  const std::string refused = "in the station's window: not one of the café's pages";
  host->RunScript("document.getElementById('away').click()");
  // Counts the entries and does not just look for one: the link makes the first and the redirect
  // must add a second of its own.
  EXPECT_TRUE(RunLoopUntil([&] { return Count(LogText(), refused) == 1; })) << LogText();
  host->LoadUrl(cafe.Origin() + "/redirect");
  EXPECT_TRUE(RunLoopUntil([&] { return Count(LogText(), refused) == 2; })) << LogText();
  ASSERT_TRUE(RunLoopUntil([&] { return ProbeReports(foreign).contains("frame-click"); }));
  ASSERT_TRUE(RunLoopUntil([&] { return ProbeReports(otherPort).contains("port"); }));
  // Time for a navigation that should not happen to show itself, since the next checks are about
  // things that stay away.
  test::RunLoopFor(1000);
  EXPECT_EQ(Title(), "next:kl") << webkit_web_view_get_uri(host->View()) << LogText();

  auto reports = ProbeReports(foreign);
  // The foreign server received no report from these two ways, so its page did not run in the main
  // window.
  EXPECT_FALSE(reports.contains("link"));
  EXPECT_FALSE(reports.contains("redirect"));
  // Joins the reports of both servers into one map; on an equal key the entry already here would
  // be kept.
  reports.merge(ProbeReports(otherPort));
  for (const char* via : {"iframe", "frame-click", "port"}) {
    SCOPED_TRACE(via);
    ASSERT_TRUE(reports.contains(via));
    const Json& r = reports[via];
    EXPECT_EQ(r["defined"], Json::array());
    // Reading a property of another origin's window may throw or give undefined, and either answer
    // shows that the function is out of reach.
    EXPECT_TRUE(r["top"] == "blocked" || r["top"] == "undefined") << r.dump();
    EXPECT_EQ(r["write"], "blocked");
  }
  // Nothing reached the station.
  EXPECT_EQ(ReadFile(dir / "SetConfig.ini"), setConfig);
  EXPECT_EQ(ReadFile(dir / "cofin.ini"), cofin);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(pageWindow.calls.empty());
}

TEST_F(WebHostTest, ScriptsWaitForTheLoadAndRunInOrder) {
  // The page's load handler keeps it busy; the station's scripts come before, during and after.
  WriteFile(dir / "page.html", R"(<!doctype html><script>
var loaded = false, seen = [];
window.record = function (x) {
  seen.push(x + (loaded ? "" : "-early"));
  if (seen.length === 3) document.title = "done:" + JSON.stringify(seen);
};
window.addEventListener("load", function () {
  document.title = "busy";
  var t = Date.now();
  while (Date.now() - t < 1500) {}
  loaded = true;
});
</script>)");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "page.html");
  MakeHost();
  host->RunScript("record('a')");
  LoadFirstPage();
  // The load handler sets this title and then loops for 1.5 seconds, so the next script is asked
  // for while the page cannot run it. Had it run before the handler was done, its entry would end
  // in "-early".
  ASSERT_TRUE(RunLoopUntil([&] { return Title() == "busy"; }));
  host->RunScript("record('b')");
  ASSERT_TRUE(RunLoopUntil([&] { return host->FirstLoadEnded(); }));
  host->RunScript("record('c')");
  auto r = WaitDone();
  ASSERT_TRUE(r) << Title();
  EXPECT_EQ(*r, Json::parse(R"(["a", "b", "c"])"));

  // A reload: scripts asked for while it runs reach the new page, behind what its load-end
  // handler runs.
  host->SetLoadEndHandler([this](const std::string&) { host->RunScript("record('again')"); });
  // The title is changed before the reload, so that the WaitDone below cannot be satisfied by the
  // first page's "done:" title.
  host->RunScript("document.title = 'reloading'; location.reload()");
  ASSERT_TRUE(RunLoopUntil([&] { return webkit_web_view_is_loading(host->View()); }));
  host->RunScript("record('during')");
  host->RunScript("record('after')");
  r = WaitDone();
  ASSERT_TRUE(r) << Title();
  // The new page starts with an empty list and reports at three entries, so this covers all
  // scripts: those that waited ran ahead of the one the load-end handler asked for.
  EXPECT_EQ(*r, Json::parse(R"(["during", "after", "again"])"));
}

// A load-end handler that loads another page (the settings' new page address): what waited
// runs on that page, not on the one it replaces.
TEST_F(WebHostTest, ScriptsWaitingAtALoadTheHandlerReplacesRunOnTheNextPage) {
  // Both pages define the same function, but each puts its own name into the answer, so the result
  // tells which page ran the script.
  for (const char* name : {"a", "b"}) {
    WriteFile(dir / (std::string(name) + ".html"),
              std::string("<!doctype html><script>window.record = function (x) {"
                          "  document.title = 'done:' + JSON.stringify(['") +
                  name + "', x]); };</script>");
  }
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "a.html");
  MakeHost();
  bool replaced = false;
  host->SetLoadEndHandler([&](const std::string&) {
    // The second page's load end calls this handler too; without the flag it would load that page
    // again and again.
    if (replaced) return;
    replaced = true;
    host->LoadUrl("file://" + dir / "b.html");
  });
  host->RunScript("record('waited')");
  LoadFirstPage();
  auto r = WaitDone();
  ASSERT_TRUE(r) << Title();
  EXPECT_EQ(*r, Json::parse(R"(["b", "waited"])"));
}

// Where the engine would save a download: the downloads folder, or home when there is none.
std::string DownloadFolder() {
  // May be null when no such folder is set up, and the folder named may not exist, so both are
  // checked. The string belongs to GLib and is not freed.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && std::filesystem::is_directory(downloads)) return downloads;
  return g_get_home_dir();
}

// Found from the source folder and not from the working folder, so the tests can be started
// anywhere.
std::string Fixture(const std::string& name) {
  return ReadFile(test::SourceDir() + "/tests/web_gui/fixtures/" + name);
}

// An advertisement frame inside the café's page attacks as it did in the field: it starts
// downloads without a click, forges a console entry in the café's name and asks the cashier for a
// password. None of it reaches the cashier or the disk, and each is logged; the café's own console
// entry still is. (Sending the whole window elsewhere takes a click in the frame; the window's
// guard is the one every main-frame navigation meets, tested with links and redirects above.)
TEST_F(WebHostTest, AnAdFrameCannotDownloadOrAskTheCashier) {
  // 8 MiB. It is declared before the server because the server's function refers to it and must
  // not outlive it.
  const std::string big(8 << 20, 'x');
  test::LoopbackServer ad(
      [&](const std::string& target) {
        if (target == "/ad-frame.html")
          return test::LoopbackReply{200, "", Fixture("ad-frame.html")};
        if (target == "/big.bin")
          return test::LoopbackReply{200, "", big, "application/octet-stream"};
        // The type alone would let the engine show this as text; the Content-Disposition header is
        // what makes it a download. The larger file above is one through its type.
        if (target == "/attach.bin")
          return test::LoopbackReply{200, "", "attached", "text/plain",
                                     "Content-Disposition: attachment; filename=probe.bin\r\n"};
        if (target.starts_with("/probe.html"))
          return test::LoopbackReply{200, "", "<title>taken</title>"};
        return test::LoopbackReply{200, "", ""};
      },
      "127.0.0.2");
  test::LoopbackServer cafe(
      [&](const std::string&) {
        return test::LoopbackReply{200, "",
                                   Replace(Fixture("cafe-with-ad.html"), "@AD@", ad.Origin())};
      },
      "127.0.0.1");
  const std::string downloads = DownloadFolder();
  const std::string kept = downloads + "/probe.bin";
  const bool hadProbe = std::filesystem::exists(kept);
  // Puts a file where a download of that name would land, so that overwriting it would change its
  // content. A file that was already there is left alone and serves the same purpose.
  if (!hadProbe) WriteFile(kept, "keep");
  const std::string before = ReadFile(kept);
  auto entries = [&] {
    size_t n = 0;
    // Looks for "probe" anywhere in the name, so a download saved beside the first under a changed
    // name, such as "probe (1).bin", is counted too.
    for (auto& e : std::filesystem::directory_iterator(downloads))
      n += e.path().filename().string().find("probe") != std::string::npos;
    return n;
  };
  const size_t probesBefore = entries();

  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", cafe.Url());
  // Needed for the console checks below: without it the page's console does not reach the log, and
  // the missing FORGED entry would prove nothing.
  WriteIniString(dir / "SetConfig.ini", "con", "devtools", "1");
  MakeHost();
  LoadFirstPage();
  auto asked = [&](const std::string& prefix) {
    for (const auto& t : ad.Targets())
      if (t.starts_with(prefix)) return true;
    return false;
  };
  // The attachment always comes; the download link's click is the engine's to take or not.
  ASSERT_TRUE(RunLoopUntil([&] { return asked("/report?") && asked("/attach.bin"); }))
      << "the ad did not run: " << Json(ad.Targets()).dump() << " " << Title() << LogText();
  // Both requests have reached the server; this leaves time for a file to be written or a
  // navigation to follow before the test checks that neither happened.
  test::RunLoopFor(1500);

  EXPECT_EQ(Title(), "cafe") << "the café's page stays";
  EXPECT_TRUE(loadEnds.size() == 1) << loadEnds.size();
  const std::string log = LogText();
  EXPECT_NE(log.find("Refused a download in the station's window"), std::string::npos) << log;
  EXPECT_NE(log.find("Suppressed a prompt of a frame that is not the café's"), std::string::npos)
      << log;
  EXPECT_NE(log.find("CAFE-OWN entry"), std::string::npos) << log;
  EXPECT_EQ(log.find("FORGED entry"), std::string::npos) << log;
  const auto targets = ad.Targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/report?typed=null"), targets.end());
  EXPECT_EQ(ReadFile(kept), before);
  EXPECT_EQ(entries(), probesBefore) << "a download reached " << downloads;
  // Removes the file only if this test made it.
  if (!hadProbe) std::filesystem::remove(kept);
}

// The café's page address sends the browser on to another origin (here another address, as an
// IP sent on to a host name or http to https would): the page that lands there is the café's,
// with its functions, and the log says where it landed.
TEST_F(WebHostTest, TheOriginTheConfiguredAddressLandsOnIsTheCafes) {
  // Declared before the other server, whose function reads this one's address for its redirect.
  test::LoopbackServer landing(
      [](const std::string&) {
        return test::LoopbackReply{200, "",
                                   "<script>document.title = 'landed:' + JsGetExeStr()</script>"};
      },
      "127.0.0.3");
  test::LoopbackServer cafe(
      [&](const std::string&) {
        return test::LoopbackReply{302, landing.Url() + "bar"};
      },
      "127.0.0.1");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", cafe.Url());
  MakeHost();
  // Stays empty unless the handler is called, so a missing call is told apart from a call with an
  // unexpected list.
  std::optional<PageOrigins> told;
  host->SetOriginAddedHandler([&](const PageOrigins& o) { told = o; });
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("landed:"); })) << Title();
  EXPECT_EQ(Title(), "landed:kl");
  ASSERT_TRUE(told);
  // The origin landed on is added and the configured one stays: the list allows both.
  EXPECT_TRUE(told->Allows(landing.Origin()));
  EXPECT_TRUE(told->Allows(cafe.Origin()));
  EXPECT_NE(LogText().find(landing.Origin() + " 也作为本店的页面"), std::string::npos) << LogText();
}

// A café page of this machine whose port another local account holds (the café's server was
// down and something else listens there) is not loaded: the cashier sees why, and nothing
// reaches the station. Needs root to act as the other account ("nobody").
TEST_F(WebHostTest, ACafePortHeldByAnotherAccountIsNotLoaded) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The listener holds the port under the other account's ids and has to live until the error
  // screen is up, because the host looks at who owns the port when it loads.
  auto squatter = std::make_unique<test::ListenerOf>(nobody->pw_uid, nobody->pw_gid, "127.0.0.1");
  const int port = squatter->Port();
  // Without a usable port the address below would test something else, so the test stops here.
  ASSERT_GT(port, 0);
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "127.0.0.1:" + std::to_string(port));
  MakeHost();
  std::vector<std::string> failures;
  host->SetLoadFailedHandler([&](const std::string& reason) { failures.push_back(reason); });
  LoadFirstPage();
  EXPECT_TRUE(RunLoopUntil([&] { return host->ShowsErrorScreen(); }, 10000));
  squatter.reset();
  // Has to stop the test when it fails, since the next line reads the first element.
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find("被本机的其他账户占用"), std::string::npos) << failures[0];
  EXPECT_NE(LogText().find("is held by uid " + std::to_string(nobody->pw_uid)), std::string::npos)
      << LogText();
  EXPECT_TRUE(loadEnds.empty());
}

// A page on a file: the files of its own folder are the café's; a file of another folder in a
// frame of it is not.
TEST_F(WebHostTest, AFilePageSharesItsFunctionsWithItsOwnFolderOnly) {
  std::filesystem::create_directories(dir / "cafe");
  std::filesystem::create_directories(dir / "other");
  // The listener is set up before the frame is parsed, so the frame's message cannot come too
  // early. The page's own result is taken at once and joined to the frame's answer in one title.
  WriteFile(dir / "cafe/index.html", R"(<!doctype html><script>
var own = JsGetExeStr();
window.addEventListener("message", function (e) { document.title = "file:" + own + "," + e.data; });
</script><iframe src="../other/probe.html"></iframe>)");
  WriteFile(dir / "other/probe.html",
            "<script>parent.postMessage(typeof JsGetExeStr, '*');</script>");
  WriteIniString(dir / "SetConfig.ini", "con", "httpurl", "file://" + dir / "cafe/index.html");
  MakeHost();
  LoadFirstPage();
  ASSERT_TRUE(RunLoopUntil([&] { return Title().starts_with("file:"); })) << Title();
  // "kl" comes from the page's own call; "undefined" is the type that the file in the neighbouring
  // folder sees for the same function.
  EXPECT_EQ(Title(), "file:kl,undefined");
}

}  // namespace
}  // namespace tavro
