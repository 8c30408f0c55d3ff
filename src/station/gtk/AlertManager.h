// Payment and order pop-ups: 300 × 200 windows in the primary screen's work area, never covering
// each other, outside the main window where the work area has room beside, below or above it, else
// stacked from the owner's corner (never over the title-bar buttons). Each closes by itself after a
// few seconds or at a click. When no more fit, they merge into one "N 笔新收款" alert of bounded
// height that lists the latest of them (kMergedAlertLines), the newest first, under the total of
// their payments; it stays until clicked or until the voices of its payments have ended (at most
// kMergedAlertLongest). Alerts stay above every station window, modal ones included, and never
// take the keyboard focus from the cashier's page.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/StationSettings.h"
#include "station/MergedAlert.h"

namespace tavro {

class AlertManager {
 public:
  static constexpr int kWidth = 300, kHeight = 200;
  // A merged alert is never higher than this (its list scrolls): on a 768-pixel screen it leaves
  // more than half of the height to the page.
  static constexpr int kMergedMaxHeight = 320;
  static_assert(kMergedMaxHeight <= 768 / 2 && kMergedMaxHeight >= kHeight);
  // How long a merged alert waits at most for the voices of its payments.
  static constexpr std::chrono::minutes kMergedAlertLongest{10};
  explicit AlertManager(unsigned displayMs = 5000);
  ~AlertManager();
  AlertManager(const AlertManager&) = delete;
  AlertManager& operator=(const AlertManager&) = delete;

  void Show(const std::string& caption, const std::string& text);
  // An alert kept apart from the others (never merged), at the work area's top left corner, one
  // line per row of `text`; it stays a minute, or until clicked. A second one replaces it.
  void ShowApart(const std::string& caption, const std::string& text);
  // Alert windows up (a merged alert counts once).
  size_t Count() const { return windows_.size(); }
  // The main window: while it is on screen, alerts go beside it where there is room, and never
  // over its title-bar buttons.
  void SetMainWindow(GtkWindow* window);
  // Where alerts stack when there is no room beside the main window.
  void SetCorner(AlertCorner corner);
  // Whether the voice of any payment is still to be heard (any thread may have queued it). Without
  // it a merged alert closes like any other.
  void SetVoicesPending(std::function<bool()> pending) { voicesPending_ = std::move(pending); }
  // The voices of every payment queued so far have ended: a merged alert waiting for them closes
  // after the usual few seconds.
  void VoicesEnded();

 private:
  struct Alert {
    AlertManager* owner;
    GtkWidget* window;
    GtkWidget* body;
    guint timer;
    AlertSummary summary;  // its line in a merged alert
    bool list = false;     // a merged alert, or one kept apart: nothing merges with it
    MergedAlert merged;    // a merged alert's lines
    bool waitingVoices = false;
  };
  Alert* NewWindow(const std::string& caption, const std::string& text, bool scrolled);
  void StartTimer(Alert* alert);
  void StartTimer(Alert* alert, unsigned ms);
  void Close(Alert* alert);
  void CloseWithoutRestack(Alert* alert);
  // Merges every alert up into one (when they no longer fit).
  void MergeAll();
  void UpdateMerged(Alert* merged);
  // A merged alert's time: while payments are being heard, until they have been (bounded).
  void HoldMerged(Alert* merged);
  int MergedHeight(const Alert* merged) const;
  void Restack();

  unsigned displayMs_;
  std::list<Alert*> windows_;
  Alert* apart_ = nullptr;
  GtkWindow* mainWindow_ = nullptr;
  gulong configureHandler_ = 0;
  AlertCorner corner_ = kDefaultAlertCorner;
  std::function<bool()> voicesPending_;
  // Alerts take clicks while a modal station window (the template designer) holds the others.
  GtkWindowGroup* group_ = nullptr;
};

}  // namespace tavro
