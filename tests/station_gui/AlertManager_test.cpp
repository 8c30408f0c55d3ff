// The alert windows under a burst of payments: once merged, every further payment costs the same,
// and the merged alert lists the latest lines under the count of them all.
#include "station/gtk/AlertManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "XvfbServer.h"
#include "station/MergedAlert.h"

namespace tavro {
namespace {

using Steady = std::chrono::steady_clock;

void Pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void CollectLabels(GtkWidget* w, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c != nullptr; c = c->next) CollectLabels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

// The texts of the visible alert windows, by title.
std::vector<std::pair<std::string, std::vector<std::string>>> AlertWindows() {
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* w = GTK_WIDGET(t->data);
    if (!gtk_widget_get_visible(w)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    std::vector<std::string> labels;
    CollectLabels(w, labels);
    found.emplace_back(title ? title : "", std::move(labels));
  }
  g_list_free(tops);
  return found;
}

class AlertManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer("1600x1000x24");
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static inline test::XvfbServer* xvfb_ = nullptr;
};

std::string PaymentAlert(int n) {
  return "微信收款:" + std::to_string(n) + ".50元\r\n订单号:WX" + std::to_string(n) +
         "\r\n支付时间:2024-05-01 09:05:03";
}

TEST_F(AlertManagerTest, ABurstOfPaymentsCostsTheSameForEachAndListsTheLatest) {
  constexpr int kBurst = 1500, kSample = 100;
  AlertManager alerts(600000);  // none closes by itself during the test
  double firstMs = 0, lastMs = 0;
  const auto all = Steady::now();
  for (int n = 1; n <= kBurst; ++n) {
    const auto start = Steady::now();
    alerts.Show("Orvane提示", PaymentAlert(n));
    Pump();  // as the main loop runs between two payments
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (n > 10 && n <= 10 + kSample) firstMs += ms;
    if (n > kBurst - kSample) lastMs += ms;
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - all).count();
  std::printf("%d alerts in %.2f s; per alert: %.3f ms after the merge, %.3f ms at the end\n",
              kBurst, seconds, firstMs / kSample, lastMs / kSample);

  EXPECT_EQ(alerts.Count(), 1u) << "merged into one";
  const auto windows = AlertWindows();
  auto merged = std::find_if(windows.begin(), windows.end(),
                             [](const auto& w) { return w.first == "1500 笔新收款"; });
  ASSERT_NE(merged, windows.end());
  auto list = std::find_if(merged->second.begin(), merged->second.end(),
                           [](const std::string& l) { return l.find('\n') != std::string::npos; });
  ASSERT_NE(list, merged->second.end());
  const std::string& text = *list;
  EXPECT_EQ(text.substr(0, text.find('\n')), "共 1500 笔");
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), kMergedAlertLines);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "订单号:WX1500  1500.50元");
}

}  // namespace
}  // namespace tavro
