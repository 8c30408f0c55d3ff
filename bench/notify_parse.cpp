// Reading notifications: a realistic 4 KB payment notification read by JsonParse next to the
// previous reader (nlohmann::ordered_json::parse, comments allowed) on the same text, and the time
// to read a 12 MB notification of 700,000 keys (the previous reader, quadratic in the keys, is
// measured on 20,000 keys only: the whole text took it minutes).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchFigure.h"
#include "base/Json.h"

namespace {

// Processor time of this thread: on a machine shared with other work, wall time would mostly
// measure the waiting for a processor, not the reading.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

volatile size_t g_sink;

// A payment for goods as the billing server sends it: the message fields, then the order with
// its member, its lines and the café's notes.
std::string Notification() {
  std::string goods;
  const char* names[] = {"可口可乐 330ml",     "康师傅红烧牛肉面", "乐事薯片(原味)", "农夫山泉",
                         "红牛维生素功能饮料", "卫龙辣条",         "雀巢咖啡(罐装)", "奥利奥饼干"};
  for (int i = 0; i < 26; ++i) {
    if (i > 0) goods += ",";
    goods += R"({"goods_id":)" + std::to_string(10240 + i * 7) + R"(,"goods_name":")" +
             names[i % 8] + R"(","price":")" + std::to_string(3 + i % 5) + R"(.50","num":)" +
             std::to_string(1 + i % 3) + R"(,"unit":"瓶","barcode":"69012345)" +
             std::to_string(10000 + i) + R"(","discount":0.95,"remark":""})";
  }
  return R"({"Cmd":1,"MessageId":"m-20261213-000123","cTime":"2026-12-13 09:00:00",)"
         R"("Msg":{"paytype":1,"je":"86.50","post_order_no":"4200001234202612130000123",)"
         R"("order":{"order_no":"SO202612130000123","seat":"A-17","member":{"card":"8800123",)"
         R"("name":"张三","level":"黄金会员","balance":"120.00","points":3560},"goods":[)" +
         goods +
         R"(],"total":"86.50","paid":"86.50","change":"0.00","cashier":"收银员01",)"
         R"("note":"少冰，尽快送到 A-17 座位","created":"2026-12-13 08:59:41"}}})";
}

// Processor microseconds per call of `fn`: the best of nine rounds of 100 ms, rounds of the
// candidates interleaved so that load from other processes hits them alike.
std::vector<double> BestMicros(const std::vector<std::function<void()>>& fns) {
  std::vector<double> best(fns.size(), 1e300);
  for (int round = 0; round < 9; ++round) {
    for (size_t i = 0; i < fns.size(); ++i) {
      int iters = 0;
      auto start = Clock::now();
      auto end = start;
      do {
        fns[i]();
        ++iters;
        end = Clock::now();
      } while (end - start < std::chrono::milliseconds(100));
      best[i] =
          std::min(best[i], std::chrono::duration<double, std::micro>(end - start).count() / iters);
    }
  }
  return best;
}

// Processor milliseconds of one call, the best of `rounds`.
double BestMillis(int rounds, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

std::string ManyKeys(int keys) {
  std::string text = "{";
  char member[48];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(member, sizeof member, "%s\"k%07d\":%d", i ? "," : "", i, i);
    text += member;
  }
  return text + "}";
}

}  // namespace

int main() {
  using namespace tavro;
  const std::string text = Notification();
  if (!JsonParseObject(text) || nlohmann::ordered_json::parse(text, nullptr, false, true) !=
                                    nlohmann::ordered_json::parse(JsonParse(text)->dump())) {
    std::fprintf(stderr, "the notification does not read alike\n");
    return 1;
  }
  auto r = BestMicros({
      [&] { g_sink = nlohmann::ordered_json::parse(text, nullptr, false, true).size(); },
      [&] { g_sink = JsonParse(text)->size(); },
  });
  const double ref = r[0], ours = r[1];
  std::printf("notification of %zu bytes: previous reader %.2f us, JsonParse %.2f us\n",
              text.size(), ref, ours);

  const std::string big = ManyKeys(700000);
  const double bigMs = BestMillis(3, [&] { g_sink = JsonParse(big)->size(); });
  const std::string small = ManyKeys(20000);
  const double smallOurs = BestMillis(3, [&] { g_sink = JsonParse(small)->size(); });
  const double smallRef = BestMillis(
      1, [&] { g_sink = nlohmann::ordered_json::parse(small, nullptr, false, true).size(); });
  std::printf("700,000 keys (%.1f MB): JsonParse %.0f ms\n", big.size() / 1e6, bigMs);
  std::printf("20,000 keys (%.2f MB): previous reader %.0f ms, JsonParse %.2f ms\n",
              small.size() / 1e6, smallRef, smallOurs);

  bench::PrintFigure("notify_parse.4k", ours, "us",
                     bench::Ref(ref, "us", "nlohmann::ordered_json::parse"), ref / ours);
  bench::PrintFigure("notify_parse.700k_keys", bigMs, "ms",
                     "- (previous reader: minutes, see 20k_keys)");
  bench::PrintFigure("notify_parse.20k_keys", smallOurs, "ms",
                     bench::Ref(smallRef, "ms", "nlohmann::ordered_json::parse"),
                     smallRef / smallOurs);
  std::printf(
      "notify_parse: ratio %.2f (reference: nlohmann::ordered_json::parse of the same %zu-byte "
      "notification)\n",
      ref / ours, text.size());
  return 0;
}
