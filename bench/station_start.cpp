// bench: needs-gui
// bench: measures-programs
// The whole station: start to first load finished (median of 5) and the proportional memory (PSS)
// of the station and every process it started (its browser processes, the receipt renderer's
// among them, whichever thread started them) after loading the demo page, also per process, next
// to a bare WebKitGTK window loading the same page in the same run. Both are programs started
// with exec, each paying for loading its own libraries; this program links neither's, so it
// shares no pages with them. Also the station's own
// account of its start-up steps (its log entry "启动用时"), median per step. A private X server is
// started for the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/XvfbServer.h"
#include "BenchFigure.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The children of every thread of `pid`.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t c;
    while (in >> c) out.push_back(c);
  }
  return out;
}

// The steps of the station's last "启动用时" log entry in `logFolder`, in its order: name and
// milliseconds (the page's first load as "页面首次载入", the whole as "共").
std::vector<std::pair<std::string, double>> StartupSteps(const fs::path& logFolder) {
  std::string entry;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(logFolder, ec)) {
    std::ifstream in(file.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("启动用时：") != std::string::npos) entry = line;
    }
  }
  std::vector<std::pair<std::string, double>> steps;
  const std::string head = "启动用时：";
  if (entry.empty()) return steps;
  std::string rest = entry.substr(entry.find(head) + head.size());
  rest = rest.substr(0, rest.find('='));
  // Items are separated by "，" or "；"; each is "<name> <n> ms" with maybe a note in brackets.
  size_t at = 0;
  while (at < rest.size()) {
    size_t comma = rest.find("，", at), semi = rest.find("；", at);
    size_t end = std::min(comma, semi);
    std::string item = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? rest.size() : end + 3;  // both separators are 3 bytes
    const size_t ms = item.find(" ms");
    const size_t space = item.rfind(' ', ms == std::string::npos ? 0 : ms - 1);
    if (ms == std::string::npos || space == std::string::npos) continue;
    try {
      steps.emplace_back(item.substr(0, space), std::stod(item.substr(space + 1, ms - space - 1)));
    } catch (const std::exception&) {
    }
  }
  return steps;
}

// PSS in kB of one process.
long Pss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

std::string Comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// PSS in kB of a process and all its descendants; `parts` (if given) gets the PSS of each process
// added under its name.
long TreePss(pid_t pid, std::map<std::string, std::vector<double>>* parts = nullptr) {
  long own = Pss(pid);
  if (parts) (*parts)[Comm(pid)].push_back(own / 1024.0);
  long total = own;
  for (pid_t c : Children(pid)) total += TreePss(c, parts);
  return total;
}

// Starts `launch` in a child, waits until `marker` exists, then measures the tree's PSS after the
// page has settled; returns milliseconds to the marker and the PSS in MB.
std::pair<double, double> Measure(const std::function<void()>& launch, const fs::path& marker,
                                  std::map<std::string, std::vector<double>>* parts) {
  fs::remove(marker);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    launch();
    _exit(127);
  }
  while (!fs::exists(marker) && Clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  double mb = TreePss(pid, parts) / 1024.0;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  return {ms, mb};
}

}  // namespace

int main() {
  tavro::test::XvfbServer xvfb("1600x1000x24");
  const std::string src = TAVRO_BENCH_SOURCE_DIR;
  fs::path dir = fs::temp_directory_path() / ("tavro-bench-start-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A station folder with the demo page, which marks the end of its first load through the page
  // functions (cofin.ini is written by JsWriteIni).
  const fs::path benchFolder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path exe = benchFolder.parent_path() / "tavro";
  const fs::path bare = benchFolder / "bare_webkit_window";
  fs::copy_file(exe, dir / "tavro");
  for (const char* f : {"assets/splash.png", "assets/tavro.png", "demo/index.html",
                        "templates/spxiaoshou.rmf", "templates/spjiaoban.rmf"}) {
    fs::copy_file(fs::path(src) / f, dir / fs::path(f).filename());
  }
  std::ifstream page(dir / "index.html");
  std::stringstream text;
  text << page.rdbuf();
  std::string html = text.str();
  std::string marker = "<script>JsWriteIni('bench','loaded','1');</script></body>";
  html.replace(html.rfind("</body>"), 7, marker);
  std::ofstream(dir / "station.html") << html;
  std::ofstream(dir / "SetConfig.ini")
      << "[con]\r\nhttpurl=file://" << (dir / "station.html").string() << "\r\n[web]\r\nport=0\r\n";
  std::ofstream(dir / "cofin.ini") << "[msg]\r\nmsgurl=127.0.0.1\r\n";
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

  std::vector<double> ourMs, refMs, ourMb, refMb;
  std::map<std::string, std::vector<double>> ourParts, refParts, ourSteps;
  std::vector<std::string> stepOrder;
  for (int i = 0; i < kRuns; ++i) {
    // Ours: the page's first load has ended when cofin.ini holds what the page wrote.
    fs::remove(dir / "cofin.ini");
    std::ofstream(dir / "cofin.ini") << "[msg]\r\nmsgurl=127.0.0.1\r\n";
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execl((dir / "tavro").c_str(), "tavro", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto loaded = [&] {
      std::ifstream in(dir / "cofin.ini");
      std::stringstream s;
      s << in.rdbuf();
      return s.str().find("loaded=1") != std::string::npos;
    };
    while (!loaded() && Clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ourMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ourMb.push_back(TreePss(pid, &ourParts) / 1024.0);
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    for (const auto& [name, stepMs] : StartupSteps(dir / "tavro.Log")) {
      if (!ourSteps.count(name)) stepOrder.push_back(name);
      ourSteps[name].push_back(stepMs);
    }

    auto [ms, mb] = Measure(
        [&] {
          const std::string url = "file://" + (dir / "station.html").string();
          const std::string marker = (dir / "bare.loaded").string();
          execl(bare.c_str(), "bare_webkit_window", url.c_str(), marker.c_str(),
                static_cast<char*>(nullptr));
        },
        dir / "bare.loaded", &refParts);
    refMs.push_back(ms);
    refMb.push_back(mb);
  }
  fs::remove_all(dir);
  double our = Median(ourMs), ref = Median(refMs);
  std::printf(
      "start to first load finished, median of %d: station %.0f ms, bare WebKitGTK window "
      "%.0f ms\n",
      kRuns, our, ref);
  std::printf(
      "PSS after loading the demo page, median: station %.0f MB, bare WebKitGTK window "
      "%.0f MB\n",
      Median(ourMb), Median(refMb));
  // Each step's median, in the order the station names them.
  std::printf("station start-up steps (its log entry), median:");
  for (const std::string& name : stepOrder) {
    std::printf(" %s %.0f ms", name.c_str(), Median(ourSteps[name]));
  }
  std::printf("\n");
  std::printf("station PSS by process, median:");
  for (const auto& [name, mb] : ourParts) std::printf(" %s %.0f MB", name.c_str(), Median(mb));
  std::printf("\n");
  std::printf("bare WebKitGTK window PSS by process, median:");
  for (const auto& [name, mb] : refParts) std::printf(" %s %.0f MB", name.c_str(), Median(mb));
  std::printf("\n");
  tavro::bench::PrintFigure("station_start.load", our / 1000, "s",
                            tavro::bench::Ref(ref / 1000, "s", "bare WebKitGTK"), ref / our);
  tavro::bench::PrintFigure("station_start.pss", Median(ourMb), "MB",
                            tavro::bench::Ref(Median(refMb), "MB", "bare WebKitGTK"),
                            Median(refMb) / Median(ourMb));
  std::printf(
      "station_start: ratio %.2f (reference: bare WebKitGTK window loading the same page, "
      "start to first load)\n",
      ref / our);
  return 0;
}
