// The station put together: the main window with its browser, tray, splash and alerts, the
// billing-server link, the sound queue, the message-id store, the command server and the receipts,
// created and destroyed in the program's fixed order. One object, on the main thread. It owns every
// part and hands each what it needs when it creates it: the settings (read once at start, again
// when the settings dialog saves), the main-thread dispatcher, the link, the store, the account.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/MainThread.h"
#include "base/StationSettings.h"
#include "base/UMapFile.h"
#include "http/CashierAccount.h"
#include "http/uHttpClient.h"
#include "station/MainFrmView.h"
#include "web/IStationServices.h"

namespace tavro {

class TMainWindowGtk;
class TTrayIconGtk;
class TLoginFrm;
class TAlertManagerGtk;
class TGlibMainThread;
class TMainFrm;
class TWebHost;
class TPageFunctions;
class TPageWindowGtk;
class TGtkFileChooser;
class TXiaoShouReport;
class TReportEngine;
struct TStationLinks;
class TStoreMsgIdChecker;
class TDataModuleSqlLite;
class TClientSocketThread;
class TWebHttpServer;
class TSettingsDialogGtk;
struct TSaveResult;

class TStation : public TMainFrmView, public IStationServices {
 public:
  // `block` is this copy's instance block (already checked: the first copy).
  explicit TStation(TInstanceBlock& block);
  ~TStation() override;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // FormCreate, the settings, the store, the link, the command server, the splash, the handle
  // published; throws EWebEngineError when the browser engine cannot start.
  void Create();
  // Shows the main window and runs the main loop until the window is closed.
  void Run();
  // The shutdown order, each step because of the next:
  //   1. the instance block released (a new start becomes a first copy) and the signal watches
  //      removed;
  //   2. the main-thread dispatcher shut down (TMainFrm::BeginDestroy): a payment alert the link
  //      thread waits in, or sends later, returns at once, as the main loop no longer runs;
  //   3. the command server stopped (its workers read the account and the settings);
  //   4. the link stopped and joined (its handler uses the sound queue and the store);
  //   5. the sound queue drained (it waits for the file under way) with the notification handling:
  //      it marks heard payments in the store;
  //   6. the store closed;
  //   7. the page, the receipts and the windows destroyed, the dispatcher last.
  // Idempotent; the destructor calls it.
  void Destroy();

  // TMainFrmView
  void ShowAlert(const std::string& caption, const std::string& text, int imageIndex) override;
  void SetStatusLabel(const std::string& text) override;
  void RunScript(const std::string& script) override;

  // IStationServices
  void LogInAccount(const std::string& account, int32_t wbid) override;
  void ForwardToGoodsService(boost::asio::any_io_executor executor, const std::string& body,
                             std::function<void(std::string)> done) override;
  void PrintReceipt(std::string_view request, int32_t kind, const std::string& printer) override;
  std::string PrinterNamesJson() override;
  void EditReceiptTemplate(int32_t kind) override;

  // The tray icon's click: hide a window on screen, show and raise a hidden or minimized one.
  void trycn1Click();
  // Closes the main window, which ends the main loop (tray menu, page, signals).
  void Close();
  // The tray menu's "设置": opens the settings dialog, or brings the open one to the front.
  void OpenSettings();

 private:
  void InitWebPage();
  void WkeWebBrowser1LoadEnd();
  // Starts the link to the settings' billing host, with the notification handling as its state
  // sink and message handler; StopLink ends and joins it.
  void StartLink();
  void StopLink();
  // The command server on the settings' address and port (the descriptor limit raised first).
  void StartCommandServer();
  void OpenSettingsDialog();
  // Takes saved settings into use: a new billing server address restarts the link, a new page
  // address loads the page.
  void ApplySettings(const TSaveResult& result);
  // The goods service for the page's enciphered forwarding (any thread).
  ForwardTarget Goods();

  TInstanceBlock& block_;
  std::unique_ptr<TMainThreadQueue> queue_;
  std::unique_ptr<TGlibMainThread> glibDriver_;
  std::unique_ptr<TMainWindowGtk> window_;
  std::unique_ptr<TAlertManagerGtk> alerts_;
  std::unique_ptr<TTrayIconGtk> tray_;
  std::unique_ptr<TMainFrm> mainFrm_;
  std::unique_ptr<TStationLinks> links_;
  StationSettings stationSettings_;
  CashierAccount cashier_;  // the page's login, answered by the command server
  std::mutex goodsMutex_;   // goods_ is read on the page functions' I/O thread
  ForwardTarget goods_;
  std::unique_ptr<TDataModuleSqlLite> store_;
  std::unique_ptr<TStoreMsgIdChecker> checker_;
  std::unique_ptr<TClientSocketThread> link_;
  std::unique_ptr<TWebHttpServer> commandServer_;
  std::unique_ptr<TGtkFileChooser> chooser_;
  std::unique_ptr<TPageWindowGtk> pageWindow_;
  std::unique_ptr<TPageFunctions> functions_;
  std::unique_ptr<TWebHost> web_;
  std::unique_ptr<TReportEngine> reportEngine_;
  std::unique_ptr<TXiaoShouReport> report_;
  std::unique_ptr<TLoginFrm> splash_;
  std::unique_ptr<TSettingsDialogGtk> settings_;
  // The page's last account login, repeated on a link restarted with a new address.
  std::string account_;
  int32_t wbid_ = 0;
  std::string bridgeOrigin_;    // the page address's origin when the functions were bound
  std::string pageAfterBlank_;  // loaded when the empty page in between has loaded
  std::string statusLabel_;
  unsigned instanceWatch_ = 0;
  unsigned signalWatch_[2] = {0, 0};
  bool created_ = false;
  bool destroyed_ = false;
};

}  // namespace tavro
