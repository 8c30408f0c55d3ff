// Payment and order pop-ups: 300 × 200 windows down the right edge of the primary screen's work
// area, never covering each other nor the main window's title-bar buttons, each closing by itself
// after a few seconds or at a click. When no more fit, they merge into one "N 笔新收款" alert that
// lists the latest of them (kMergedAlertLines), one line each. They never take the keyboard focus
// from the cashier's page.
#pragma once

#include <gtk/gtk.h>

#include <list>
#include <string>
#include <vector>

#include "station/MergedAlert.h"

namespace tavro {

class AlertManager {
 public:
  static constexpr int kWidth = 300, kHeight = 200;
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
  // The main window: while it is on screen, alerts leave its title-bar buttons uncovered.
  void SetMainWindow(GtkWindow* window);

 private:
  struct Alert {
    AlertManager* owner;
    GtkWidget* window;
    GtkWidget* body;
    guint timer;
    std::string summary;  // its line in a merged alert
    bool list = false;    // a merged alert, or one kept apart: nothing merges with it
    MergedAlert merged;   // a merged alert's lines
  };
  Alert* NewWindow(const std::string& caption, const std::string& text, bool scrolled);
  void StartTimer(Alert* alert);
  void StartTimer(Alert* alert, unsigned ms);
  void Close(Alert* alert);
  void CloseWithoutRestack(Alert* alert);
  // Merges every alert up into one (when they no longer fit).
  void MergeAll();
  void UpdateMerged(Alert* merged);
  void Restack();

  unsigned displayMs_;
  std::list<Alert*> windows_;
  Alert* apart_ = nullptr;
  GtkWindow* mainWindow_ = nullptr;
  gulong configureHandler_ = 0;
};

}  // namespace tavro
