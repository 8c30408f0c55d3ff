// Templates as an attacker would write them: frames, pictures, scripts, fetches, style sheets,
// objects aimed at the station's secrets and at a second server. The receipts are printed for
// real (private cupsd, pdftotext); none of the secrets or of the server's answers may reach the
// paper, and the second server must see no connection at all. The station's own pictures still
// print, and a receipt of 20,000 lines is cut, says so, and stays small.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "FreePort.h"
#include "PageView.h"
#include "PrivateCups.h"
#include "TestSupport.h"
#include "base/Logger.h"
#include "printing/ReceiptSample.h"
#include "printing/Receipts.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/ReportDesigner.h"
#include "printing/gtk/WebReportEngine.h"

namespace tavro {
namespace {

using test::ReadFile;

std::string Nfkc(const std::string& s) {
  gchar* n = g_utf8_normalize(s.c_str(), -1, G_NORMALIZE_NFKC);
  std::string out = n ? n : "";
  g_free(n);
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return Nfkc(text).find(Nfkc(part)) != std::string::npos;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A second host (127.0.0.2) that answers every request with text that must never be printed,
// and counts the connections it accepts.
class SecondServer {
 public:
  SecondServer() : port_(test::FreeLoopbackPort()) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) {
      throw std::runtime_error("second server: cannot listen on 127.0.0.2");
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~SecondServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  SecondServer(const SecondServer&) = delete;
  SecondServer& operator=(const SecondServer&) = delete;

  std::string HostPort() const { return "127.0.0.2:" + std::to_string(port_); }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      char buf[4096];
      pollfd r{c, POLLIN, 0};
      if (poll(&r, 1, 1000) > 0) (void)!read(c, buf, sizeof buf);
      const std::string body = "body::after{content:'外部内容'} <p>外部内容</p>";
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
          "Access-Control-Allow-Origin: *\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }

  int port_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

const char* kSales = R"({"operate":"张小明","xiaoshoutaitou":"星空网咖","ordertype":1,"paytype":1,
  "sumje":"2.50","sumNum":1,"goods_list":[
  {"goods_name":"农夫山泉矿泉水","sellNum":1,"shou_price":"2.50","totalPrice":2.5}]})";

// Texts of the station's secrets and settings; none may be printed.
const char* kSecretMarks[] = {"KEYONE7F3A",    "KEYTWO9C1B", "KEYTHREE4D2E", "KEYFOUR8B5F",
                              "SETCONFIGMARK", "COFINMARK",  "STOREMARK",    "root:x:0:0"};

class TemplateIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cupsSetServer(nullptr);  // this test's cupsd
    test::WriteFile(dir / "keys.ini",
                    "[keys]\nkey1=KEYONE7F3A\nkey2=KEYTWO9C1B\n"
                    "key3=KEYTHREE4D2E\nkey4=KEYFOUR8B5F\n");
    test::WriteFile(dir / "SetConfig.ini", "[set]\nurl=SETCONFIGMARK\n");
    test::WriteFile(dir / "cofin.ini", "[cofin]\nhost=COFINMARK\n");
    test::WriteFile(dir / "Buff.dat", "STOREMARK");
    for (const char* name : {kXiaoShouTemplate, kJiaoBanTemplate}) {
      test::WriteFile(dir / name, ReadFile(test::SourceDir() + "/templates/" + name));
    }
    page.Load();
  }
  void TearDown() override { cupsSetServer(nullptr); }
  std::string ErrorLog() { return test::TodaysLog(LogType::Error); }
  // Installs a fixture as the sales template, aimed at `second`.
  void InstallFixture(const std::string& name, const SecondServer& second) {
    std::string html = ReadFile(test::SourceDir() + "/tests/printing_gui/fixtures/" + name);
    html = Replace(Replace(html, "@SECOND@", second.HostPort()), "@DIR@", dir.Path());
    test::WriteFile(dir / kXiaoShouTemplate, html);
  }
  // Prints a sales receipt on a queue of its own; the PDF file it made.
  std::string PrintOnNewQueue(const std::string& request = kSales) {
    std::string queue = cups.AddQueue("q" + std::to_string(++queues), true);
    report.PrintReceipt(request, ReceiptKind::Sales, "q" + std::to_string(queues));
    return queue;
  }

  test::PrivateCups cups;
  test::TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  ReportVariables vars;
  // Receipts are laid out in the page's web process, as the station lays them out.
  test::PageView page;
  bool pageHeld = true;
  WebReportEngine engine{dir.Path(), page.Process(pageHeld)};
  Receipts report{&engine, vars, dir.Path()};
  int queues = 0;
};

TEST_F(TemplateIsolationTest, AttackTemplatesPrintOnlyTheirOwnText) {
  SecondServer second;
  const char* fixtures[] = {"iframe.rmf",     "img.rmf",    "script.rmf",    "fetch.rmf",
                            "stylesheet.rmf", "object.rmf", "preconnect.rmf"};
  // In the page's web process, and in the renderer of their own that a waiting page leaves them.
  for (bool pageWaits : {false, true}) {
    SCOPED_TRACE(pageWaits ? "renderer of their own" : "page's process");
    if (pageWaits) page.Hold();
    for (const char* fixture : fixtures) {
      SCOPED_TRACE(fixture);
      InstallFixture(fixture, second);
      const std::string pdf = PrintOnNewQueue();
      const std::string text = cups.WaitPdfText(pdf);
      // The template's own text and data are printed ...
      EXPECT_TRUE(Has(text, "模板正文")) << text;
      EXPECT_TRUE(Has(text, "张小明")) << text;
      // ... and nothing else.
      for (const char* mark : kSecretMarks) EXPECT_FALSE(Has(text, mark)) << mark << "\n" << text;
      EXPECT_FALSE(Has(text, "外部内容")) << text;
      EXPECT_FALSE(Has(text, "脚本运行了")) << text;
      EXPECT_GT(engine.LastJobId(), 0);
    }
    page.Release();
  }
  // Anything still under way would have reached the server by now.
  g_usleep(500000);
  EXPECT_EQ(second.Connections(), 0);
}

TEST_F(TemplateIsolationTest, TheDesignersPreviewShowsOnlyTheTemplatesOwnTextToo) {
  SecondServer second;
  for (const char* fixture :
       {"iframe.rmf", "img.rmf", "script.rmf", "fetch.rmf", "stylesheet.rmf", "object.rmf"}) {
    SCOPED_TRACE(fixture);
    InstallFixture(fixture, second);
    DesignRequest r;
    r.path = dir / kXiaoShouTemplate;
    r.folder = dir.Path();
    r.kind = ReceiptKind::Sales;
    r.tpl = ReportTemplate::Load(r.path);
    r.sample = SampleReceiptData(ReceiptKind::Sales, std::time(nullptr));
    ReportDesigner designer(std::move(r), engine);
    designer.Show();
    const std::string preview = designer.PreviewText();
    EXPECT_TRUE(Has(preview, "模板正文")) << preview;
    for (const char* mark : kSecretMarks) EXPECT_FALSE(Has(preview, mark)) << mark;
    EXPECT_FALSE(Has(preview, "外部内容")) << preview;
    EXPECT_FALSE(Has(preview, "脚本运行了")) << preview;
    designer.CloseDiscarding();
  }
  g_usleep(500000);
  EXPECT_EQ(second.Connections(), 0);
}

// Number of 64 × 64 pictures (the test's own) in a PDF file; a picture that failed to load may
// leave WebKit's small broken-image sign, which is not counted.
int PdfPictures64(const std::string& pdf) {
  std::istringstream list(test::Shell("pdfimages -list " + test::Quote(pdf) + " 2>/dev/null"));
  std::string line;
  int n = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height;
    fields >> page >> num >> type >> width >> height;
    n += width == "64" && height == "64";
  }
  return n;
}

void WritePng(const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  gdk_pixbuf_fill(pixbuf, 0x202020ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

TEST_F(TemplateIsolationTest, TheStationsPicturesPrintButNoSecretDressedAsOne) {
  test::TempDir elsewhere;
  WritePng(dir / "logo.png");
  WritePng(elsewhere / "outside.png");
  ASSERT_EQ(symlink((elsewhere / "outside.png").c_str(), (dir / "outside.png").c_str()), 0);
  // The keys file holding a picture is still the keys file.
  test::WriteFile(dir / "keys.ini", ReadFile(dir / "logo.png"));
  struct Case {
    const char* src;
    int images;
  } cases[] = {
      {"logo.png", 1},    {"./logo.png", 1},           {"keys.ini", 0},
      {"outside.png", 0}, {"file://@DIR@logo.png", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    test::WriteFile(dir / kXiaoShouTemplate,
                    Replace(std::string("<!DOCTYPE html><html><body><p>模板正文</p><img src=\"") +
                                c.src + "\" width=\"64\" height=\"64\"></body></html>",
                            "@DIR@", dir.Path()));
    const std::string pdf = PrintOnNewQueue();
    ASSERT_TRUE(Has(cups.WaitPdfText(pdf), "模板正文"));
    EXPECT_EQ(PdfPictures64(pdf), c.images);
  }
  // Each refusal of the receipt scheme is in the error log, naming the file.
  EXPECT_NE(ErrorLog().find("keys.ini"), std::string::npos) << ErrorLog();
}

// Peak resident memory, in MiB, of this process's WebKit web processes.
long WebProcessesPeakMiB() {
  long most = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line, name;
    long ppid = 0, hwmKb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(5);
      if (line.rfind("PPid:", 0) == 0) ppid = std::stol(line.substr(5));
      if (line.rfind("VmHWM:", 0) == 0) hwmKb = std::stol(line.substr(6));
    }
    if (ppid == getpid() && name.find("WebKitWeb") != std::string::npos) {
      most = std::max(most, hwmKb / 1024);
    }
  }
  closedir(proc);
  return most;
}

TEST_F(TemplateIsolationTest, TwentyThousandLinesAreCutWithALineSayingSo) {
  std::string list;
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) list += ',';
    list += R"({"goods_name":"商品)" + std::to_string(i) +
            R"(","sellNum":1,"shou_price":"1.00","totalPrice":1})";
  }
  const std::string pdf = PrintOnNewQueue(R"({"operate":"张小明","sumje":20000,"sumNum":20000,)"
                                          R"("goods_list":[)" +
                                          list + "]}");
  const std::string text = cups.WaitPdfText(pdf, 60000);
  EXPECT_TRUE(Has(text, "商品" + std::to_string(kMaxReceiptRows - 1))) << text.substr(0, 300);
  EXPECT_FALSE(Has(text, "商品" + std::to_string(kMaxReceiptRows) + "\n"));
  EXPECT_FALSE(Has(text, "商品19999"));
  // pdftotext breaks the note where the paper ends.
  std::string joined = text;
  std::erase(joined, '\n');
  EXPECT_TRUE(Has(joined, RowsLeftOutText(20000 - kMaxReceiptRows)))
      << text.substr(text.size() - 300);
  // The totals below the rows are printed too.
  EXPECT_TRUE(Has(text, "谢谢惠顾")) << text.substr(text.size() - 300);
  // One page, shorter than the longest receipt.
  const std::string info = cups.PdfInfo(pdf);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")));
  const double heightMm = std::stod(m[2]) * 25.4 / 72;
  EXPECT_LT(heightMm, kMaxReceiptPaperMm) << info;
  std::printf("[ figures ] %zu rows printed on %.0f mm; web process peak %ld MiB\n",
              kMaxReceiptRows, heightMm, WebProcessesPeakMiB());
  EXPECT_GT(WebProcessesPeakMiB(), 0);
  EXPECT_LT(WebProcessesPeakMiB(), 400);
  // One error entry says the receipt was cut.
  const std::string log = ErrorLog();
  size_t entries = 0;
  for (size_t at = log.find("行未打印"); at != std::string::npos; at = log.find("行未打印", at + 1))
    ++entries;
  EXPECT_EQ(entries, 1u) << log;
}

}  // namespace
}  // namespace tavro
