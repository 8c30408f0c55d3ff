// Stand-ins for the main window and the station's other parts, recording what the page asked of
// them, so the page functions can be driven from a real page without the whole station.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "web/PageWindow.h"
#include "web/StationServices.h"

namespace tavro::test {

class RecordingWindow : public PageWindow {
 public:
  void DragMove(std::function<void()> done) override {
    calls.push_back("DragMove");
    if (holdDrag)
      dragDone = std::move(done);  // the test ends the move
    else
      done();
  }
  void Minimize() override { calls.push_back("Minimize"); }
  void Maximize() override { calls.push_back("Maximize"); }
  void Hide() override { calls.push_back("Hide"); }
  void BringToFrontAndFocusPage() override { calls.push_back("BringToFront"); }
  void ResizeAfterLogin() override { calls.push_back("ResizeAfterLogin"); }
  void Close() override { calls.push_back("Close"); }
  std::vector<std::string> calls;
  bool holdDrag = false;
  std::function<void()> dragDone;
};

class RecordingServices : public StationServices {
 public:
  void LogInAccount(const std::string& account, int32_t wbid) override {
    std::lock_guard lock(mutex);
    calls.push_back("LogIn " + account + " " + std::to_string(wbid));
  }
  // Answers forwardReply after forwardDelayMs, on the executor's thread.
  void ForwardToGoodsService(boost::asio::any_io_executor executor, const std::string& body,
                             std::function<void(std::string)> done) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back("Forward " + body);
      forwardThread = std::this_thread::get_id();
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(
        executor, std::chrono::milliseconds(forwardDelayMs));
    timer->async_wait([timer, done = std::move(done), reply = forwardReply](auto) { done(reply); });
  }
  void PrintReceipt(std::string_view request, ReceiptKind kind,
                    const std::string& printer) override {
    std::lock_guard lock(mutex);
    calls.push_back("Print " + std::string(request) + " " + std::to_string(NumberOf(kind)) + " " +
                    printer);
  }
  std::string PrinterNamesJson() override { return R"([{"name":"\u53f0"}])"; }
  void EditReceiptTemplate(ReceiptKind kind) override {
    std::lock_guard lock(mutex);
    calls.push_back(kind == ReceiptKind::Sales ? "EditXiaoShou" : "EditJiaoBan");
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::thread::id forwardThread;
  int forwardDelayMs = 0;
  std::string forwardReply;
};

}  // namespace tavro::test
