// The settings dialog ("设置", from the tray menu): billing server address with a link test, page
// address, the printer of each receipt kind with a test print, the corner alerts stack from,
// starting at login, the log folder and the version. Non-modal: the station keeps running while it
// is open. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/MainThreadQueue.h"
#include "base/WorkerThread.h"
#include "printing/PrinterChoice.h"
#include "printing/Receipts.h"
#include "station/SettingsForm.h"

namespace tavro {

class LinkProbe;

struct SettingsDialogServices {
  // The printers installed now, with the system's default.
  std::function<PrinterSet()> printers;
  // Prints the kind's sample receipt on `printer` ("" = as a receipt of the page would); returns
  // what became of it (nothing when nothing was tried).
  std::function<std::optional<PrintOutcome>(ReceiptKind kind, const std::string& printer)>
      testPrint;
  // Called after a save that wrote something: the station takes the new values into use.
  std::function<void(const SaveResult&)> applied;
  // The station's folder (with its trailing '/'): its settings files, templates and executable.
  std::string folder;
  // The log folder, for "打开日志文件夹".
  std::string logFolder;
  // The key of billing-server frames, for the link test.
  std::string frameKey;
};

class SettingsDialog {
 public:
  // Results of the link test and the close notice reach the main thread through `mainThread`,
  // which must outlive the dialog.
  SettingsDialog(GtkWindow* parent, MainThreadDispatcher& mainThread,
                 SettingsDialogServices services);
  // Ends a link test under way and waits for its thread.
  ~SettingsDialog();
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // Shows the dialog in front.
  void Present();
  // Called (from the main loop, after the dialog's own handlers have returned) when it has been
  // closed; the owner may then destroy it.
  std::function<void()> onClosed;

 private:
  void Build(GtkWindow* parent);
  void Load();
  void Save();
  void StartLinkTest();
  void LinkTestDone(const std::string& text, bool ok);
  void TestPrint(ReceiptKind kind);
  void OpenLogFolder();
  void Closed();
  std::string SelectedPrinter(size_t kind) const;
  void JoinProbe();

  MainThreadDispatcher& mainThread_;
  SettingsDialogServices services_;
  SettingsValues current_;
  bool autostart_ = false;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* msgUrl_ = nullptr;
  GtkWidget* msgUrlError_ = nullptr;
  GtkWidget* linkButton_ = nullptr;
  GtkWidget* httpUrl_ = nullptr;
  GtkWidget* httpUrlError_ = nullptr;
  GtkWidget* printer_[2] = {nullptr, nullptr};
  GtkWidget* printerError_[2] = {nullptr, nullptr};
  GtkWidget* autostartCheck_ = nullptr;
  GtkWidget* corner_ = nullptr;
  GtkWidget* status_ = nullptr;
  std::unique_ptr<LinkProbe> probe_;
  WorkerThread probeThread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closing_ = false;
};

// The settings window's title.
inline constexpr const char* kSettingsTitle = "设置 - 吧台商品销售";

}  // namespace tavro
