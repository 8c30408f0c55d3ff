// Payment and order pop-ups: 300 × 200 windows at the top right of the primary screen, stacked
// downwards while several are up, each closing by itself after a few seconds. They never take the
// keyboard focus from the cashier's page.
#pragma once

#include <gtk/gtk.h>

#include <list>
#include <string>

namespace tavro {

class TAlertManagerGtk {
 public:
  static constexpr int kWidth = 300, kHeight = 200;
  explicit TAlertManagerGtk(unsigned displayMs = 5000);
  ~TAlertManagerGtk();
  TAlertManagerGtk(const TAlertManagerGtk&) = delete;
  TAlertManagerGtk& operator=(const TAlertManagerGtk&) = delete;

  void Show(const std::string& caption, const std::string& text);
  size_t Count() const { return windows_.size(); }

 private:
  struct Alert {
    TAlertManagerGtk* owner;
    GtkWidget* window;
    guint timer;
  };
  void Close(Alert* alert);
  void Restack();

  unsigned displayMs_;
  std::list<Alert*> windows_;
};

}  // namespace tavro
