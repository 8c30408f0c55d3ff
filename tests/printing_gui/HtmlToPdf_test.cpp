// The receipt renderer's bounded waits: a measurement that times out leaves nothing behind, and
// its answer, when it comes after the time-out, finds nothing freed under it.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/MainLoopWait.h"

namespace tavro {
namespace {

// Runs the main context until `done` or the time-out; what `done` says in the end.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  return done();
}

// Render's failure, "" when it rendered.
std::string RenderFailure(HtmlToPdf& renderer, const std::string& html, const std::string& pdf) {
  try {
    renderer.Render(html, 58, pdf);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// The most measurement states alive at once while `run` runs the main loop.
int MostLiveStatesDuring(const std::function<void()>& run) {
  int most = AsyncCallShared::Live();
  guint sampler = g_timeout_add(
      5,
      +[](gpointer p) -> gboolean {
        int& m = *static_cast<int*>(p);
        m = std::max(m, AsyncCallShared::Live());
        return G_SOURCE_CONTINUE;
      },
      &most);
  run();
  g_source_remove(sampler);
  return most;
}

TEST(HtmlToPdf, MeasurementsThatTimeOutLeakNothingAndTheirLateAnswersAreHarmless) {
  struct Case {
    const char* name;
    const char* script;  // in the receipt page, before the measurement
  } cases[] = {
      // The answer would come well after the time-out: the page's height takes 5 s to read.
      {"late",
       "Object.defineProperty(document.documentElement,'scrollHeight',{get:function(){"
       "var t=Date.now()+5000;while(Date.now()<t);return 100;}});"},
      // Its fonts are never ready: WebKit keeps the call, past later pages, until the view goes.
      {"never",
       "Object.defineProperty(document,'fonts',{value:{ready:new Promise(function(){})}});"},
  };
  test::TempDir dir;
  const std::string pdf = dir / "receipt.pdf";
  ASSERT_EQ(AsyncCallShared::Live(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = "<!DOCTYPE html><html><body><p>收银</p></body></html>";
    HtmlToPdf renderer(dir.Path(), {.loadMs = 30000, .measureMs = 1000, .printMs = 30000});
    // Receipts run no scripts of their own: the slow page is the station's doing here, on the
    // page that says 收银 only.
    renderer.AddStationScript(std::string("if(document.body.textContent.indexOf('收银')>=0){") +
                              c.script + "}");
    for (int i = 0; i < 3; ++i) {
      std::string failure;
      // The measurement waits with its state counted.
      EXPECT_EQ(MostLiveStatesDuring([&] { failure = RenderFailure(renderer, page, pdf); }), 1);
      EXPECT_EQ(failure, "receipt renderer: measuring the receipt timed out");
      // The answer, late, goes to a state still there, and frees it; none is left over.
      EXPECT_TRUE(RunUntil([] { return AsyncCallShared::Live() == 0; }, std::chrono::seconds(10)))
          << AsyncCallShared::Live() << " states after time-out " << i;
    }
    // The renderer still prints a receipt.
    EXPECT_EQ(RenderFailure(renderer, "<!DOCTYPE html><html><body>ok</body></html>", pdf), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(pdf));
    EXPECT_EQ(AsyncCallShared::Live(), 0);
  }
}

}  // namespace
}  // namespace tavro
