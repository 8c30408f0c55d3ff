// The page functions' work without a browser: files, settings, cipher, log, and what they ask of
// the window and the station's other parts.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "PageFakes.h"
#include "TestSupport.h"
#include "base/Aes.h"
#include "base/IniFile.h"
#include "base/Logger.h"
#include "base/MainThreadQueue.h"
#include "base/Narrow.h"
#include "base/PageWriteRules.h"
#include "web/FileChooser.h"
#include "web/PageFunctions.h"

namespace tavro {
namespace {

// The page key every café uses unless keys.ini names another.
constexpr const char* kPageKey = "73514gate";

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class ChosenFile : public FileChooser {
 public:
  std::optional<std::string> ChooseFile() override { return path; }
  std::optional<std::string> path;
};

class PageFunctionsTest : public ::testing::Test {
 protected:
  void TearDown() override { functions.reset(); }
  std::string LogText() {
    logFolder->FlushAll();
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir / "log/", ec))
      all += ReadFile(e.path().string());
    return all;
  }
  void Make() {
    functions = std::make_unique<PageFunctions>(window, chooser, services, mainThread, kPageKey,
                                                dir.Path());
  }
  // Calls a function and returns its answer when it came at once.
  std::optional<PageValue> CallNow(std::string_view name, const std::string& args = "[]") {
    std::optional<PageValue> answer;
    functions->Call(name, Json::parse(args), [&answer](PageValue v) { answer = std::move(v); });
    return answer;
  }
  // Runs what other threads posted to the main thread until `done`, for at most ~rounds × 10 ms.
  bool RunPostedUntil(const std::function<bool()>& done, int rounds = 500) {
    for (int i = 0; i < rounds && !done(); ++i) {
      mainThread.Dispatch();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  test::RecordingWindow window;
  test::RecordingServices services;
  ChosenFile chooser;
  MainThreadQueue mainThread;  // this test's thread is the main thread
  std::unique_ptr<PageFunctions> functions;
};

TEST_F(PageFunctionsTest, FileToBase64FollowsTheLineRule) {
  struct Case {
    size_t size;
    std::string tail;  // end of the text
    size_t length;     // characters in all
  } cases[] = {
      {0, "", 0}, {3, "YWJj", 4}, {57, "\r\n", 78}, {58, "\r\nYQ==", 82}, {114, "\r\n", 156},
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (size_t i = 0; i < c.size; ++i) bytes += static_cast<char>('a' + i % 3);
    WriteFile(dir / "f.bin", bytes);
    std::string text = FileToBase64(dir / "f.bin", dir.Path());
    EXPECT_EQ(text.size(), c.length) << c.size;
    EXPECT_TRUE(text.ends_with(c.tail)) << c.size << " " << text;
    EXPECT_EQ(Base64DecodeLenient(text), bytes);
  }
  EXPECT_EQ(FileToBase64(dir / "none.bin", dir.Path()), "");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(FileToBase64(dir / "folder", dir.Path()), "");
  EXPECT_EQ(FileToBase64("", dir.Path()), "");
  EXPECT_EQ(LogText(), "");  // no file is no failure
  // Without the station's folder its secrets cannot be told apart: nothing is handed out.
  EXPECT_EQ(FileToBase64(dir / "f.bin", ""), "");
  EXPECT_NE(LogText().find("=JsGetFileBase64="), std::string::npos) << LogText();
}

TEST_F(PageFunctionsTest, FileToBase64LogsAReadFailure) {
  // A regular file that refuses to be read.
  ASSERT_TRUE(std::filesystem::is_regular_file("/proc/self/mem"));
  EXPECT_EQ(FileToBase64("/proc/self/mem", dir.Path()), "");
  EXPECT_NE(LogText().find("=FileToBase64=\r\n"), std::string::npos) << LogText();
}

// A file of 256 MiB would be held as Base64 several times over while the page waits: past the cap
// it is refused, whether it is that large when opened or grows while it is read (a sparse file
// here, so the test writes nothing).
TEST_F(PageFunctionsTest, FilesLargerThanTheCapAreRefused) {
  const std::string big = dir / "big.bin";
  { std::ofstream(big, std::ios::binary).put('x'); }
  std::filesystem::resize_file(big, kMaxPageFileBytes);
  EXPECT_FALSE(FileToBase64(big, dir.Path()).empty()) << "at the cap";
  std::filesystem::resize_file(big, kMaxPageFileBytes + 1);
  EXPECT_EQ(FileToBase64(big, dir.Path()), "");
  EXPECT_NE(LogText().find("big.bin: larger than 32 MiB=JsGetFileBase64="), std::string::npos)
      << LogText();
}

TEST_F(PageFunctionsTest, StationSecretsAreNotPageDataUnderAnyName) {
  namespace fs = std::filesystem;
  Make();
  for (const char* f : {"keys.ini", "Buff.dat", "Buff.dat-wal", "Buff.dat-shm", "Buff.dat-journal"})
    WriteFile(dir / f, std::string("secret ") + f);
  fs::create_directories(dir / "WebData/storage");
  WriteFile(dir / "WebData/cookies.sqlite", "cookie");
  WriteFile(dir / "WebData/storage/local.db", "storage");
  WriteFile(dir / "page-data.txt", "abc");
  fs::create_directory(dir / "sub");
  TempDir elsewhere;
  fs::create_symlink(dir / "keys.ini", elsewhere / "keys-link");
  fs::create_symlink(dir / "WebData", elsewhere / "web-link");
  fs::create_directory_symlink(dir.Path(), elsewhere / "station-link");
  fs::create_hard_link(dir / "Buff.dat", elsewhere / "buff-hard");
  fs::create_symlink(dir / "page-data.txt", elsewhere / "data-link");

  const std::string refused[] = {
      dir / "keys.ini",
      dir / "Buff.dat",
      dir / "Buff.dat-wal",
      dir / "Buff.dat-shm",
      dir / "Buff.dat-journal",
      dir / "WebData/cookies.sqlite",
      dir / "WebData/storage/local.db",
      dir / "sub/../keys.ini",
      dir / "sub/../WebData/../Buff.dat",
      dir / "./WebData/./storage/local.db",
      elsewhere / "keys-link",
      elsewhere / "web-link/cookies.sqlite",
      elsewhere / "station-link/Buff.dat-wal",
      elsewhere / "buff-hard",
  };
  for (const std::string& path : refused) {
    auto v = CallNow("JsGetFileBase64", Json::array({path}).dump());
    ASSERT_TRUE(v) << path;
    EXPECT_EQ(v->text, "") << path;
  }
  const std::string log = LogText();
  size_t entries = 0;
  for (size_t at = 0; (at = log.find("=JsGetFileBase64=", at)) != std::string::npos; ++at)
    ++entries;
  EXPECT_EQ(entries, std::size(refused)) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // Other files, also through links, are still the page's.
  for (const std::string& path :
       {dir / "page-data.txt", elsewhere / "data-link", dir / "sub/../page-data.txt"}) {
    auto v = CallNow("JsGetFileBase64", Json::array({path}).dump());
    ASSERT_TRUE(v) << path;
    EXPECT_EQ(v->text, "YWJj") << path;
  }
}

TEST_F(PageFunctionsTest, ChosenFileIsDescribed) {
  Make();
  WriteFile(dir / "选择.bin", std::string(1234, 'z'));
  chooser.path = dir / "选择.bin";
  auto v = CallNow("JsGetFileName");
  ASSERT_TRUE(v && v->kind == PageValue::Kind::Text);
  auto obj = JsonParseObject(v->text);
  ASSERT_TRUE(obj);
  EXPECT_EQ((*obj)["filename"], dir / "选择.bin");
  EXPECT_EQ((*obj)["size"], 1234);
  // Compact, plain ASCII, slashes escaped.
  EXPECT_EQ(v->text.find(' '), std::string::npos);
  EXPECT_TRUE(v->text.starts_with(R"({"filename":"\/)")) << v->text;
  EXPECT_NE(v->text.find("\\u9009\\u62e9.bin"), std::string::npos) << v->text;

  chooser.path.reset();  // cancelled
  EXPECT_EQ(CallNow("JsGetFileName"), PageValue::Undefined());
  chooser.path = dir / "gone.bin";  // cannot be opened
  EXPECT_EQ(CallNow("JsGetFileName"), PageValue::Undefined());
  EXPECT_NE(LogText().find("=JsGetFileName="), std::string::npos);
}

// Ends the test program when the guarded calls have not returned within the limit: a call that
// blocks for ever cannot fail a test any other way.
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(10))
      : what_(std::move(what)), watcher_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fprintf(stderr, "%s did not return within %lld s\n", what_.c_str(),
                    static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;  // last: starts once the rest is ready
};

TEST_F(PageFunctionsTest, PipesDevicesAndSocketsAreRefusedWithoutWaiting) {
  Make();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    const char* kind;
  } cases[] = {
      {dir / "fifo", "a pipe"},  // no writer: a blocking open waits for one for ever
      {dir / "fifo-link", "a pipe"},
      {"/dev/zero", "a character device"},  // endless
      {"/dev/null", "a character device"},
      {sockPath, "a socket"},
  };
  for (const auto& c : cases) {
    const std::string refusal =
        "Refused to read " + c.path + ": " + c.kind + ", not a regular file";
    chooser.path = c.path;
    {
      HangGuard guard("JsGetFileName on " + c.path);
      EXPECT_EQ(CallNow("JsGetFileName"), PageValue::Undefined()) << c.path;
      EXPECT_EQ(CallNow("JsGetFileBase64", Json::array({c.path}).dump()), PageValue::Text(""))
          << c.path;
    }
    const std::string log = LogText();
    EXPECT_NE(log.find(refusal + "=JsGetFileName=\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(refusal + "=FileToBase64=\r\n"), std::string::npos) << log;
  }
  close(sock);

  // Each refusal is logged once, and a regular file beside them is still described and read.
  const std::string log = LogText();
  size_t entries = 0;
  for (size_t at = 0; (at = log.find("Refused to read ", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 2 * std::size(cases)) << log;
  WriteFile(dir / "plain.txt", "abc");
  chooser.path = dir / "plain.txt";
  EXPECT_EQ(CallNow("JsGetFileName"),
            PageValue::Text(JsonAsciiDump(Json{{"filename", dir / "plain.txt"}, {"size", 3}})));
  EXPECT_EQ(CallNow("JsGetFileBase64", Json::array({dir / "plain.txt"}).dump()),
            PageValue::Text("YWJj"));
  EXPECT_EQ(LogText(), log);
}

TEST_F(PageFunctionsTest, CipherUsesThePageKeyAndCutsAtNul) {
  struct Case {
    std::string plain;
    size_t hexLength;
  } cases[] = {{"", 0},
               {"a", 32},
               {std::string(16, 'b'), 32},
               {std::string(17, 'c'), 64},
               {"中文", 32},
               {"收银员一二三四五六", 64}};
  for (const auto& c : cases) {
    const std::string hex = JsJiamiStr(c.plain, kPageKey);
    EXPECT_EQ(hex.size(), c.hexLength) << c.plain;
    EXPECT_EQ(hex, AesEncodeStr(Utf8ToNarrow(c.plain), "73514gate", AesKeySize::aks128, false));
    EXPECT_EQ(JsJiemiStr(hex, kPageKey), c.plain);
  }
  EXPECT_EQ(JsJiemiStr(JsJiamiStr("a😀b", kPageKey), kPageKey), "a?b");
  EXPECT_EQ(
      JsJiemiStr(AesEncodeStr(std::string("ab\0cd", 5), "73514gate", AesKeySize::aks128, false),
                 kPageKey),
      "ab");
  EXPECT_EQ(LogText(), "");
  // Not whole blocks: empty text and a log entry, never an error to the page.
  EXPECT_EQ(JsJiemiStr("ABCDEF", kPageKey), "");
  EXPECT_NE(LogText().find("Invalid buffer size for decryption=JsJiemiStr="), std::string::npos);
  EXPECT_EQ(JsJiemiStr("not hex", kPageKey), "");

  // The page's calls use the key the functions were given, and a key changed in the settings
  // from then on.
  Make();
  EXPECT_EQ(CallNow("JsJiamiStr", R"(["x"])"),
            PageValue::Text(AesEncodeStr("x", "73514gate", AesKeySize::aks128, false)));
  functions->SetPageKey("otherkey");
  const std::string other = AesEncodeStr("x", "otherkey", AesKeySize::aks128, false);
  EXPECT_EQ(CallNow("JsJiamiStr", R"(["x"])"), PageValue::Text(other));
  EXPECT_EQ(CallNow("JsJiemiStr", "[\"" + other + "\"]"), PageValue::Text("x"));
}

TEST_F(PageFunctionsTest, IniFunctionsReadAndWriteBothFiles) {
  Make();
  EXPECT_EQ(CallNow("JsReadIni", R"(["s","k"])"), PageValue::Text(""));  // no cofin.ini
  EXPECT_EQ(CallNow("JsWriteIni", R"(["节","键","值"])"), PageValue::True());
  EXPECT_EQ(CallNow("JsReadIni", R"(["节","键"])"), PageValue::Text("值"));
  EXPECT_EQ(ReadIniString(dir / "cofin.ini", "节", "键", ""), "值");
  // cofin.ini has no byte-order mark: it is in the code page.
  EXPECT_EQ(ReadFile(dir / "cofin.ini").find("值"), std::string::npos);
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["con","x","1"])"), PageValue::True());
  EXPECT_EQ(CallNow("JsReadSetConfigIni", R"(["con","x"])"), PageValue::Text("1"));
  EXPECT_EQ(CallNow("JsReadSetConfigIni", R"(["con","nothing"])"), PageValue::Text(""));
  EXPECT_EQ(CallNow("JsReadIni", R"(["con","x"])"), PageValue::Text(""));  // the other file

  // Refused writes answer undefined, change nothing and log nothing.
  const std::string before = ReadFile(dir / "SetConfig.ini");
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["con","k=x","v"])"), PageValue::Undefined());
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["con","k","a\nb"])"), PageValue::Undefined());
  EXPECT_EQ(ReadFile(dir / "SetConfig.ini"), before);
  EXPECT_EQ(PageWriteIni(dir / "no/folder.ini", "a", "b", "c"), PageValue::Undefined());
  EXPECT_EQ(LogText(), "");
}

// The page (or a script injected into it) cannot widen what pages may do at the next start: the
// station's own safety settings are refused; where payments and orders go is the page's to change,
// but the change is logged and told at the next start.
TEST_F(PageFunctionsTest, ThePageCannotWriteTheStationsSafetySettings) {
  Make();
  WriteIniString(dir / "SetConfig.ini", "con", "origins", "http://cafe:81");
  const std::string before = ReadFile(dir / "SetConfig.ini");
  const char* refused[][3] = {
      {"con", "origins", "http://evil:81"},
      {" CON ", "Origins", "http://evil:81"},
      {"con", "devtools", "1"},
      {"web", "bind", "0.0.0.0"},
      {"log", "keepdays", "0"},
      {"station", "codepage", "UTF-8"},
      {"station", "pagechange_msgurl", ""},
  };
  for (auto& w : refused) {
    SCOPED_TRACE(std::string(w[0]) + "/" + w[1]);
    const Json args = Json::array({w[0], w[1], w[2]});
    EXPECT_EQ(CallNow("JsWriteSetConfigIni", args.dump()), PageValue::Undefined());
  }
  EXPECT_EQ(ReadFile(dir / "SetConfig.ini"), before);
  EXPECT_NE(LogText().find("Refused the page's write of SetConfig.ini [con] origins"),
            std::string::npos)
      << LogText();
  // The page's own keys, and these names in the other file, stay writable.
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["con","httpurl","cafe/bar"])"), PageValue::True());
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["web","port","8002"])"), PageValue::True());
  EXPECT_EQ(CallNow("JsWriteIni", R"(["con","origins","x"])"), PageValue::True());

  // Watched: written, logged with both values, told once at the next start.
  WriteIniString(dir / "cofin.ini", "msg", "msgurl", "10.0.0.5");
  EXPECT_EQ(CallNow("JsWriteIni", R"(["msg","msgurl","10.6.6.6"])"), PageValue::True());
  EXPECT_EQ(CallNow("JsWriteSetConfigIni", R"(["con","jfserverip","10.6.6.7"])"),
            PageValue::True());
  EXPECT_EQ(ReadIniString(dir / "cofin.ini", "msg", "msgurl", ""), "10.6.6.6");
  EXPECT_NE(LogText().find("页面修改了 cofin.ini [msg] msgurl：“10.0.0.5” → “10.6.6.6”"),
            std::string::npos)
      << LogText();
  const auto changes = TakePageChanges(dir.Path());
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].starts_with("cofin.ini [msg] msgurl：“10.0.0.5” → “10.6.6.6”（"))
      << changes[0];
  EXPECT_TRUE(changes[1].starts_with("SetConfig.ini [con] jfserverip：“” → “10.6.6.7”（"))
      << changes[1];
  EXPECT_TRUE(TakePageChanges(dir.Path()).empty());
}

TEST_F(PageFunctionsTest, SimpleFunctions) {
  Make();
  EXPECT_EQ(CallNow("JsGetExeStr"), PageValue::Text("kl"));
  EXPECT_EQ(CallNow("JsGetExeStr", R"([1,2,3])"), PageValue::Text("kl"));
  EXPECT_EQ(CallNow("JsWriteLog", R"(["日志😀"])"), PageValue::Undefined());
  EXPECT_EQ(CallNow("JsWriteLog"), PageValue::Undefined());
  EXPECT_EQ(CallNow("JsGetPrintNames"), PageValue::Text(R"([{"name":"\u53f0"}])"));
  const std::string log = LogText();
  EXPECT_NE(log.find(" 日志😀\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" undefined\r\n"), std::string::npos) << log;
  // A name that is no function: undefined and a log entry.
  EXPECT_EQ(CallNow("NoSuch"), PageValue::Undefined());
  EXPECT_NE(LogText().find("=NoSuch="), std::string::npos);
}

TEST_F(PageFunctionsTest, LoginGrowsTheWindowKeepsTheAccountAndLogsIn) {
  Make();
  EXPECT_EQ(CallNow("JsLoginSaveAccWbid", R"(["a1", 83])"), PageValue::Undefined());
  EXPECT_EQ(window.calls, std::vector<std::string>{"ResizeAfterLogin"});
  EXPECT_EQ(CallNow("JsLoginSaveAccWbid", R"(["收银", "83.9"])"), PageValue::Undefined());
  EXPECT_EQ(CallNow("JsLoginSaveAccWbid", R"([])"), PageValue::Undefined());
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"LogIn a1 83", "LogIn 收银 83", "LogIn undefined 0"}));
}

TEST_F(PageFunctionsTest, WindowAndReceiptFunctionsPassOn) {
  Make();
  for (const char* name : {"JsMoveFrm", "JsMinFrm", "JsMaxFrm", "JsCloseFrm", "JsActiveFrm"})
    EXPECT_EQ(CallNow(name), PageValue::Undefined()) << name;
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"DragMove", "Minimize", "Maximize", "Hide", "BringToFront"}));
  CallNow("JsPrintReport", R"(["{\"a\":1}", "1", "打印机"])");
  CallNow("JsPrintReport", R"(["not json"])");
  CallNow("JsPrintReport", R"(["{}", 2, "打印机"])");  // no such kind: nothing to print
  CallNow("JsEditXiaoShouReport");
  CallNow("JsEditJiaoBanReport");
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"Print {\"a\":1} 1 打印机", "Print not json 0 undefined",
                                      "EditXiaoShou", "EditJiaoBan"}));
}

TEST_F(PageFunctionsTest, DragMoveAnswersWhenTheMoveEnds) {
  Make();
  window.holdDrag = true;
  std::optional<PageValue> answer;
  functions->Call("JsMoveFrm", Json::parse("[1, 2]"), [&](PageValue v) { answer = v; });
  EXPECT_EQ(window.calls, std::vector<std::string>{"DragMove"});
  EXPECT_FALSE(answer);
  window.dragDone();
  EXPECT_EQ(answer, PageValue::Undefined());
}

TEST_F(PageFunctionsTest, ExitAnswersThePageBeforeClosing) {
  Make();
  std::vector<std::string> order;
  functions->Call("JsExitExe", Json::array(), [&](PageValue v) {
    order.push_back("answer");
    EXPECT_TRUE(window.calls.empty());
  });
  EXPECT_EQ(order, std::vector<std::string>{"answer"});
  EXPECT_EQ(window.calls, std::vector<std::string>{"Close"});
}

TEST_F(PageFunctionsTest, ForwardingRunsOffTheMainThreadAndAnswersThere) {
  Make();
  services.forwardReply = std::string("回复\0", 7);
  services.forwardDelayMs = 50;
  std::optional<PageValue> answer;
  std::thread::id answeredOn;
  functions->Call("JsGetHttpSend", Json::parse(R"(["请求"])"), [&](PageValue v) {
    answer = v;
    answeredOn = std::this_thread::get_id();
  });
  EXPECT_FALSE(answer);  // not at once
  ASSERT_TRUE(RunPostedUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->text, std::string("回复\0", 7));  // the bridge cuts at the NUL
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  EXPECT_NE(services.forwardThread, std::this_thread::get_id());
  EXPECT_EQ(services.calls, std::vector<std::string>{"Forward 请求"});
}

class ThrowingServices : public test::RecordingServices {
 public:
  void ForwardToGoodsService(boost::asio::any_io_executor, const std::string&,
                             std::function<void(std::string)>) override {
    throw std::runtime_error("link down");
  }
  void EditReceiptTemplate(ReceiptKind kind) override {
    if (kind == ReceiptKind::ShiftHandover) throw std::runtime_error("no template");
    RecordingServices::EditReceiptTemplate(kind);
  }
};

TEST_F(PageFunctionsTest, FailuresAreLoggedAndTheCallAnswered) {
  ThrowingServices throwing;
  functions =
      std::make_unique<PageFunctions>(window, chooser, throwing, mainThread, kPageKey, dir.Path());
  EXPECT_EQ(CallNow("JsEditJiaoBanReport"), PageValue::Undefined());
  std::optional<PageValue> answer;
  functions->Call("JsGetHttpSend", Json::parse(R"(["x"])"), [&](PageValue v) { answer = v; });
  ASSERT_TRUE(RunPostedUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, PageValue::Text(""));
  const std::string log = LogText();
  EXPECT_NE(log.find("no template=JsEditJiaoBanReport="), std::string::npos) << log;
  EXPECT_NE(log.find("link down=JsGetHttpSend="), std::string::npos) << log;
}

// A goods service that does not answer must not keep a closing station alive until the
// client's time-out: ending drops the exchange at once and the page is not answered.
TEST_F(PageFunctionsTest, EndingWhileForwardingDoesNotWaitForTheReplyAndDropsIt) {
  Make();
  services.forwardDelayMs = 60000;
  bool answered = false;
  functions->Call("JsGetHttpSend", Json::parse(R"(["x"])"), [&](PageValue) { answered = true; });
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard lock(services.mutex);
    return !services.calls.empty();
  }));
  const auto start = std::chrono::steady_clock::now();
  functions.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  RunPostedUntil([] { return false; }, 30);
  EXPECT_FALSE(answered);
}

// A station that is ending stops taking posts to the main thread before its page functions go: a
// forward's reply that comes back then is dropped, and the page's reply is released with the page
// functions on the main thread, never on the I/O thread (the bridge answers the page there).
TEST_F(PageFunctionsTest, ForwardEndingWithTheStationReleasesTheReplyOnTheMainThread) {
  Make();
  services.forwardDelayMs = 50;
  std::atomic<bool> released{false};
  std::atomic<std::thread::id> releasedOn;
  std::shared_ptr<int> token(new int(0), [&](int* p) {
    releasedOn = std::this_thread::get_id();
    released = true;
    delete p;
  });
  bool answered = false;
  functions->Call("JsGetHttpSend", Json::parse(R"(["x"])"),
                  [token, &answered](PageValue) { answered = true; });
  token.reset();
  mainThread.Shutdown();
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard lock(services.mutex);
    return !services.calls.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply is in, its post dropped
  EXPECT_FALSE(released);
  functions.reset();
  EXPECT_TRUE(released);
  EXPECT_EQ(releasedOn.load(), std::this_thread::get_id());
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tavro
