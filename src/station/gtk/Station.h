// The station put together: the main window with its browser, tray, splash and alerts, the
// billing-server link, the sound queue, the message-id store, the command server and the receipts,
// created and destroyed in the program's fixed order. One object, on the main thread. It owns every
// part and hands each what it needs when it creates it: the settings (read once at start, again
// when the settings dialog saves), the main-thread dispatcher, the link, the store, the account.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/InstanceBlock.h"
#include "base/MainThreadQueue.h"
#include "base/StartupSteps.h"
#include "base/StationSettings.h"
#include "base/WorkerThread.h"
#include "http/CashierAccount.h"
#include "http/ForwardClient.h"
#include "printing/ReportVariables.h"
#include "station/NotificationView.h"
#include "web/StationServices.h"

namespace tavro {

class MainWindow;
class TrayIcon;
struct CommandServerStatus;
class Splash;
class GuideWindow;
class TrayHint;
class AlertManager;
class GlibMainThread;
class NotificationHandler;
class WebHost;
class PageFunctions;
class StationPageWindow;
class FileChooserDialog;
class Receipts;
class ReceiptQueue;
struct ReceiptRequest;
class ReportEngine;
struct StationLinks;
class StoreMsgIdChecker;
class MessageIdStore;
class BillingLink;
class CommandServer;
class SettingsDialog;
struct SaveResult;

class Station : public NotificationView, public StationServices {
 public:
  // `folder` is the station's folder (with its trailing '/'), where everything it reads and keeps
  // lies. `block` is this copy's instance block (already checked: the first copy). `startup` has
  // counted the steps before the station (the program's own start, GTK).
  Station(std::string folder, InstanceBlock& block, StartupSteps startup = {});
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Reads the settings, starts opening the store on a thread (the link starts from the main loop
  // once it is open), makes the browser and starts the page's first load, then makes the window,
  // the voice and the command server, and publishes the window's handle; throws WebEngineError
  // when the browser engine cannot start.
  void Create();
  // Shows the main window and runs the main loop until the window is closed.
  void Run();
  // The shutdown order, each step because of the next:
  //   1. the instance block released (a new start becomes a first copy), the signal watches
  //      removed, and a store still being opened waited for (its opener posts to the queue);
  //   2. the main-thread dispatcher shut down (NotificationHandler::BeginDestroy): a payment alert
  //   the link
  //      thread waits in, or sends later, returns at once, as the main loop no longer runs;
  //   3. the command server stopped (its workers read the account and the settings);
  //   4. the link stopped and joined (its handler uses the sound queue and the store);
  //   5. the sound queue drained (it waits for the file under way) with the notification handling:
  //      it marks heard payments in the store;
  //   6. the store closed;
  //   7. the page, the receipts and the windows destroyed, the dispatcher last.
  // Idempotent; the destructor calls it.
  void Destroy();

  // NotificationView
  void ShowAlert(const std::string& caption, const std::string& text, int imageIndex) override;
  void SetStatus(StationStatus status) override;
  void RunScript(const std::string& script) override;
  void ShowAlertApart(const std::string& caption, const std::string& text) override;
  void SetProblemNote(const std::string& note) override;
  void SetLinkFailure(const std::string& text) override;
  void PaymentVoicesEnded() override;

  // StationServices
  void LogInAccount(const std::string& account, int32_t wbid) override;
  void ForwardToGoodsService(boost::asio::any_io_executor executor, const std::string& body,
                             std::function<void(std::string)> done) override;
  void PrintReceipt(std::string_view request, ReceiptKind kind,
                    const std::string& printer) override;
  void PrintWaitingReceipt(const ReceiptRequest& request);
  std::string PrinterNamesJson() override;
  void EditReceiptTemplate(ReceiptKind kind) override;

  // The tray icon's click: hide a window on screen, show and raise a hidden or minimized one.
  void ToggleFromTray();
  // Closes the main window, which ends the main loop (tray menu, page, signals).
  void Close();
  // The tray menu's "设置": opens the settings dialog, or brings the open one to the front.
  void OpenSettings();
  // The tray menu's "使用说明": the owner's guide in its window.
  void OpenGuide();
  // Once per installation, at the first page load: where the settings and the guide are.
  void ShowFirstStartHint();

 private:
  void StartPageLoad();
  // Opens the store on a thread of its own; StoreOpened takes it on the main thread and starts
  // the link.
  void OpenStoreBeside();
  void StoreOpened();
  void ShowSplash();
  void OnPageLoaded();
  // Settings files that could not be read: logged and shown; the station starts with defaults.
  void WarnAboutSettings(const std::vector<std::string>& problems);
  // What the page changed of where payments and orders go at the last run: logged, and in the
  // tray's tooltip for this run.
  void TellPageChanges();
  // The command server's port in the tray's tooltip while another program holds it.
  void ShowCommandServerStatus(const CommandServerStatus& status);
  // Starts the link to the settings' billing host, with the notification handling as its state
  // sink and message handler; StopLink ends and joins it.
  void StartLink();
  void StopLink();
  // The command server on the settings' address and port (the descriptor limit raised first).
  void StartCommandServer();
  void OpenSettingsDialog();
  // Takes saved settings into use: a new billing server address restarts the link, a new page
  // address loads the page.
  void ApplySettings(const SaveResult& result);
  // The goods service for the page's enciphered forwarding (any thread).
  ForwardTarget Goods();

  const std::string folder_;
  InstanceBlock& block_;
  StartupSteps startup_;  // logged once the page's first load has ended
  std::unique_ptr<MainThreadQueue> queue_;
  std::unique_ptr<GlibMainThread> glibDriver_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<AlertManager> alerts_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<NotificationHandler> notifications_;
  std::unique_ptr<StationLinks> links_;
  StationSettings stationSettings_;
  CashierAccount cashier_;  // the page's login, answered by the command server
  std::mutex goodsMutex_;   // goods_ is read on the page functions' I/O thread
  ForwardTarget goods_;
  std::unique_ptr<MessageIdStore> store_;  // null until opened (StoreOpened)
  WorkerThread storeOpener_;
  std::mutex openedStoreMutex_;
  std::unique_ptr<MessageIdStore> openedStore_;  // from the opener to StoreOpened
  std::chrono::steady_clock::duration storeOpenTook_{};
  std::unique_ptr<StoreMsgIdChecker> checker_;
  std::unique_ptr<BillingLink> link_;
  std::unique_ptr<CommandServer> commandServer_;
  std::unique_ptr<FileChooserDialog> chooser_;
  std::unique_ptr<StationPageWindow> pageWindow_;
  std::unique_ptr<PageFunctions> functions_;
  std::unique_ptr<WebHost> web_;
  std::unique_ptr<ReportEngine> reportEngine_;
  ReportVariables reportVariables_;  // what every receipt template reads, kept for the run
  std::unique_ptr<Receipts> report_;
  std::unique_ptr<ReceiptQueue> receipts_;  // the page's, printed from the main loop
  std::unique_ptr<Splash> splash_;
  std::unique_ptr<SettingsDialog> settings_;
  std::unique_ptr<GuideWindow> guide_;
  std::unique_ptr<TrayHint> trayHint_;
  // The page's last account login, repeated on a link restarted with a new address.
  std::string account_;
  int32_t wbid_ = 0;
  std::string bridgeOrigin_;    // the page address's origin when the functions were bound
  std::string pageAfterBlank_;  // loaded when the empty page in between has loaded
  unsigned instanceWatch_ = 0;
  unsigned signalWatch_[3] = {0, 0, 0};
  bool created_ = false;
  bool destroyed_ = false;
};

}  // namespace tavro
