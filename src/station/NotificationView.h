// What the main window's logic asks of its window. The GTK window implements it; tests record it.
// Called on the main thread only.
#pragma once

#include <string>

namespace tavro {

// What the station's status shows: the link is up, the link is down, or payments cannot be
// recorded (the store's folder cannot be written, the disk is full), whatever the link.
enum class StationStatus { Connected, Disconnected, CannotRecord };

// The status label's text for each.
constexpr const char* StatusLabel(StationStatus status) {
  switch (status) {
    case StationStatus::Connected:
      return "以连接";
    case StationStatus::Disconnected:
      return "断开连接";
    case StationStatus::CannotRecord:
      return "无法记录付款";
  }
  return "";
}

class NotificationView {
 public:
  virtual ~NotificationView() = default;
  // A non-modal alert (300 × 200, no buttons), beside the main window where there is room.
  virtual void ShowAlert(const std::string& caption, const std::string& text, int imageIndex) = 0;
  // The station's status (the tray icon and its label).
  virtual void SetStatus(StationStatus status) = 0;
  // Runs script text in the page; the result is not used.
  virtual void RunScript(const std::string& script) = 0;
  // An alert of its own, never merged with others (the payments announced late at start).
  virtual void ShowAlertApart(const std::string& caption, const std::string& text) {
    ShowAlert(caption, text, 0);
  }
  // A standing problem the cashier should know of until it is gone (the voice does not work),
  // shown beside the link state (the tray's tooltip); empty when there is none.
  virtual void SetProblemNote(const std::string& note) { (void)note; }
  // Why the billing link failed last (with the server's address), while it is down; empty once
  // it is up again.
  virtual void SetLinkFailure(const std::string& text) { (void)text; }
  // The voices of every payment queued so far have ended (heard, given up or dropped): an alert
  // that shows payments while they are heard may go.
  virtual void PaymentVoicesEnded() {}
};

}  // namespace tavro
