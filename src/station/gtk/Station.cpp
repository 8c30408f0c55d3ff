#include "station/gtk/Station.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <utility>

#include "base/ChildProcesses.h"
#include "base/CpuAffinity.h"
#include "base/ExeFolder.h"
#include "base/IniFile.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "base/PageOrigins.h"
#include "base/PageWriteRules.h"
#include "base/StationConfig.h"
#include "base/StationSettings.h"
#include "http/CommandServer.h"
#include "http/ForwardClient.h"
#include "link/BillingLink.h"
#include "link/MessageIdStore.h"
#include "printing/ReceiptSample.h"
#include "printing/Receipts.h"
#include "printing/gtk/WebReportEngine.h"
#include "station/MsgIdChecker.h"
#include "station/NotificationHandler.h"
#include "station/OwnerGuide.h"
#include "station/PrintResultScript.h"
#include "station/SettingsForm.h"
#include "station/gtk/AlertManager.h"
#include "station/gtk/GlibMainThread.h"
#include "station/gtk/GuideWindow.h"
#include "station/gtk/MainWindow.h"
#include "station/gtk/ReceiptQueue.h"
#include "station/gtk/SettingsDialog.h"
#include "station/gtk/Splash.h"
#include "station/gtk/StartupProblem.h"
#include "station/gtk/StationPageWindow.h"
#include "station/gtk/TrayHint.h"
#include "station/gtk/TrayIcon.h"
#include "voice/SoundQueue.h"
#include "web/PageFunctions.h"
#include "web/gtk/FileChooserDialog.h"
#include "web/gtk/WebHost.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kInitWebPageTag = "InitWebPage";
constexpr std::string_view kLoadStationSettingsTag = "LoadStationSettings";
constexpr std::string_view kOpenGuideTag = "OpenGuide";
constexpr std::string_view kOpenSettingsTag = "OpenSettings";
constexpr std::string_view kShowFirstStartHintTag = "ShowFirstStartHint";
constexpr std::string_view kStationTag = "Station";
constexpr std::string_view kTellPageChangesTag = "TellPageChanges";

// The notification handling acknowledges payments on the link that delivered them. Set before the
// link thread starts and cleared after it has ended, so only the main thread writes it.
struct StationLinks : MsgIdSender {
  void SendMsgId(const std::string& msgId) override {
    if (link) link->SendMsgId(msgId);
  }
  BillingLink* link = nullptr;
};

Station::Station(std::string folder, InstanceBlock& block, StartupSteps startup)
    : folder_(std::move(folder)), block_(block), startup_(std::move(startup)) {}

Station::~Station() {
  Destroy();
}

void Station::Create() {
  // The page's first load is what the cashier waits for: it starts as soon as the browser exists,
  // and the rest (the window, the voice, the store, the link, the command server) is set up while
  // the page's web process starts and loads it. Payments and link states reach the page
  // only once it has loaded (RunScript waits for that), and the store still opens before the
  // link starts.
  stationSettings_ = LoadStationSettings(folder_);
  if (!stationSettings_.problems.empty()) WarnAboutSettings(stationSettings_.problems);
  if (stationSettings_.frameKey == kDefaultFrameKey)
    LogWarning(kLoadStationSettingsTag, kDefaultFrameKeyWarning);
  // Day files older than the owner keeps go now and at each day change.
  if (auto log = GlobalLogger()) log->SetKeepDays(stationSettings_.logKeepDays);
  goods_ = {stationSettings_.goodsHost, stationSettings_.forwardKey};
  startup_.StepEnded("设置");
  queue_ = std::make_unique<MainThreadQueue>();
  glibDriver_ = std::make_unique<GlibMainThread>(*queue_);

  // The browser comes first: an engine that cannot start ends the program before anything else is
  // started, and the page's load starts at once. The page's calls reach the functions only once
  // the page has loaded, after they exist below; until the window exists, handlers that the load
  // calls at once (a page refused before loading) find no window or splash to change.
  web_ =
      std::make_unique<WebHost>(folder_, stationSettings_.devTools,
                                [this](std::string_view name, const Json& args, PageReply reply) {
                                  functions_->Call(name, args, std::move(reply));
                                });
  web_->SetLoadEndHandler([this](const std::string&) { OnPageLoaded(); });
  // A long call started while a receipt is laid out in the page's process would run nested in
  // it and hold it until it returned (the designer, a file dialog): it waits for the receipt.
  web_->SetLongCallGate([this] { return !reportEngine_ || !reportEngine_->Printing(); });
  // The page address landed on another origin: the command server takes the café's calls from
  // there too. Not from inside the engine's load signal.
  web_->SetOriginAddedHandler([this](const PageOrigins& origins) {
    queue_->Post([this, origins] {
      if (!web_) return;
      stationSettings_.pageOrigins = origins;
      commandServer_.reset();
      StartCommandServer();
    });
  });
  // A page that cannot be loaded still takes the splash away: the cashier sees the error screen.
  web_->SetLoadFailedHandler([this](const std::string&) {
    gtk_widget_show(web_->Widget());
    if (splash_) splash_->Hide();
  });
  web_->SetEngineFailedHandler([this](const std::string& message) {
    LogError(kInitWebPageTag, message);
    GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    Close();
  });
  startup_.StepEnded("浏览器");
  StartPageLoad();
  startup_.StepEnded("页面开始载入");
  OpenStoreBeside();

  window_ = std::make_unique<MainWindow>();
  alerts_ = std::make_unique<AlertManager>();
  tray_ = std::make_unique<TrayIcon>(folder_ + "tavro.png");
  tray_->onClick = [this] { ToggleFromTray(); };
  tray_->onExit = [this] { Close(); };
  tray_->onSettings = [this] { OpenSettings(); };
  tray_->onGuide = [this] { OpenGuide(); };
  TellPageChanges();
  window_->onClose = [] { gtk_main_quit(); };
  window_->onFirstShow = [this] { ShowSplash(); };
  window_->canHide = [this] { return tray_ && tray_->IsEmbedded(); };
  alerts_->SetMainWindow(window_->Window());
  alerts_->SetCorner(stationSettings_.alertCorner);
  chooser_ = std::make_unique<FileChooserDialog>(window_->Window());
  pageWindow_ = std::make_unique<StationPageWindow>(*window_, *web_);
  functions_ = std::make_unique<PageFunctions>(*pageWindow_, *chooser_, *this, *queue_,
                                               stationSettings_.pageKey, folder_);
  window_->SetContent(web_->Widget());
  // Shown when the first load has ended (or the error screen is up).
  if (!web_->ShowsErrorScreen()) gtk_widget_hide(web_->Widget());
  splash_ = std::make_unique<Splash>(window_->Window(), folder_ + "splash.png");
  startup_.StepEnded("窗口");

  // Receipts are laid out in the page's web process while it is free, so the station runs one.
  SharedWebProcess pageProcess;
  pageProcess.view = [this] { return web_ ? web_->ProcessView() : nullptr; };
  pageProcess.generation = [this] { return web_ ? web_->ProcessGeneration() : 0; };
  pageProcess.held = [this] { return !web_ || web_->ProcessHeld(); };
  reportEngine_ = std::make_unique<WebReportEngine>(folder_, std::move(pageProcess));
  report_ = std::make_unique<Receipts>(reportEngine_.get(), reportVariables_, folder_);
  // One print at a time: a test print of the designer or of the settings dialog goes first.
  receipts_ = std::make_unique<ReceiptQueue>(
      [this](const ReceiptRequest& r) { PrintWaitingReceipt(r); }, kMaxWaitingReceipts,
      [this] { return !reportEngine_->Printing(); });
  // The cashier hears of a receipt that did not print, and of one that will print later or on
  // another printer than the page asked for; the page learns the outcome (PrintReceipt).
  report_->onPrintFailed = [this](const std::string& text) { ShowAlert(kAlertCaption, text, 0); };
  report_->onNotice = [this](const std::string& text) { ShowAlert(kAlertCaption, text, 0); };

  notifications_ =
      std::make_unique<NotificationHandler>(*this, *queue_, std::make_unique<SoundQueue>(folder_));
  alerts_->SetVoicesPending(
      [this] { return notifications_ && notifications_->PlaySound().PaymentVoicesPending() > 0; });
  links_ = std::make_unique<StationLinks>();
  notifications_->SetMsgIdSender(links_.get());
  startup_.StepEnded("语音");
  uint32_t handle = window_->Handle();
  StartCommandServer();
  startup_.StepEnded("本地接口");

  // Later copies find the window here and ask it to show itself.
  block_.PublishHandle(handle);
  if (block_.ListenFd() >= 0) {
    instanceWatch_ = g_unix_fd_add(
        block_.ListenFd(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          auto* me = static_cast<Station*>(self);
          me->block_.ServeOne([me] { me->window_->ShowAndRaise(); });  // kShowMainRequest
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // SIGTERM, SIGINT and SIGHUP (the launcher passes a logout on) end the station the way closing
  // the window does.
  auto onSignal = [](gpointer self) -> gboolean {
    static_cast<Station*>(self)->Close();
    return G_SOURCE_CONTINUE;
  };
  signalWatch_[0] = g_unix_signal_add(SIGTERM, onSignal, this);
  signalWatch_[1] = g_unix_signal_add(SIGINT, onSignal, this);
  signalWatch_[2] = g_unix_signal_add(SIGHUP, onSignal, this);
  created_ = true;
}

void Station::OpenStoreBeside() {
  // Deriving the store's key takes a good part of the start; on a thread of its own it runs while
  // the window and the page come up, and the link starts once it is open (StoreOpened).
  storeOpener_ = WorkerThread("tavro-store", [this, path = stationSettings_.storePath,
                                              password = stationSettings_.storePassword] {
    const auto began = std::chrono::steady_clock::now();
    auto store = std::make_unique<MessageIdStore>(path, password);
    {
      std::lock_guard lock(openedStoreMutex_);
      openedStore_ = std::move(store);
      storeOpenTook_ = std::chrono::steady_clock::now() - began;
    }
    queue_->Post([this] { StoreOpened(); });
  });
}

void Station::StoreOpened() {
  if (store_ || !notifications_) return;
  storeOpener_.Join();
  std::chrono::steady_clock::duration took{};
  {
    std::lock_guard lock(openedStoreMutex_);
    store_ = std::move(openedStore_);
    took = storeOpenTook_;
  }
  if (!store_) return;
  startup_.RanBeside("付款记录库", took);
  // The store is open before the link starts: a payment arriving in the first moments is checked
  // against it like any other. Payments a stopped station had not announced yet come first.
  checker_ = std::make_unique<StoreMsgIdChecker>(*store_);
  notifications_->SetMsgIdChecker(checker_.get());
  if (!store_->OpenError().empty()) notifications_->StoreOpenFailed(store_->OpenError());
  notifications_->AnnounceWaitingPayments();
  StartLink();
  // The page may have logged its account in meanwhile.
  if (!account_.empty() && wbid_ != 0) link_->SendCashierLogin(account_, wbid_);
}

void Station::WarnAboutSettings(const std::vector<std::string>& problems) {
  std::string message;
  for (const std::string& p : problems) message += p + "\n";
  message +=
      "这些文件中的设置已按默认值使用：付款播报、链路与打印可能不按本店的设置工作。\n"
      "请让维护人员检查程序文件夹 " +
      folder_ + " 中这些文件的权限与内容，然后重新启动吧台商品销售。";
  ShowStartupProblem({kSettingsWarningTitle, "吧台商品销售无法读取设置文件", message,
                      "知道了，继续启动", std::string(kLoadStationSettingsTag), false});
}

void Station::TellPageChanges() {
  try {
    int n = 0;
    for (const std::string& change : TakePageChanges(folder_)) {
      LogWarning(kTellPageChangesTag, "上次运行时页面修改了设置：" + change);
      tray_->SetNotice("pagechange" + std::to_string(++n), "页面修改了设置：" + change);
    }
  } catch (const std::exception& e) {
    LogError(kTellPageChangesTag, e.what());
  }
}

void Station::Run() {
  window_->ShowAndRaise();
  gtk_main();
}

void Station::Destroy() {
  if (destroyed_ || !created_) return;
  destroyed_ = true;
  for (unsigned& id : signalWatch_) {
    if (id != 0) g_source_remove(id);
    id = 0;
  }
  if (instanceWatch_ != 0) g_source_remove(instanceWatch_);
  instanceWatch_ = 0;
  // 0. Receipts the page asked for and that wait still print: the page had its answer.
  if (receipts_) receipts_->Drain();
  // 1. From here on a new start becomes a first copy. A store still being opened is waited for:
  // the opener posts to the queue that goes last.
  block_.Release();
  storeOpener_.Join();
  // 2. A payment alert the link thread is sending now returns at once instead of waiting for a
  // main loop that no longer runs; 3, 4. then the threads stop, before what they use goes.
  notifications_->BeginDestroy();
  commandServer_.reset();
  StopLink();
  // 5. The sound queue (it waits for the file under way) marks heard payments in the store: it
  // goes before the store. 6. The store.
  alerts_->SetVoicesPending({});
  notifications_.reset();
  checker_.reset();
  store_.reset();
  // 7. The page, the receipts, the windows.
  settings_.reset();
  guide_.reset();
  trayHint_.reset();
  splash_.reset();
  functions_.reset();
  pageWindow_.reset();
  web_.reset();
  receipts_.reset();
  report_.reset();
  reportEngine_.reset();
  chooser_.reset();
  links_.reset();
  tray_.reset();
  alerts_.reset();
  window_.reset();
  glibDriver_.reset();
  queue_.reset();
}

void Station::StartPageLoad() {
  bridgeOrigin_ = OriginOf(PageAddressUrl(stationSettings_.pageAddress));
  startup_.PageLoadStarted();
  web_->LoadFirstPage(stationSettings_.pageAddress, stationSettings_.pageOrigins);
}

void Station::ShowSplash() {
  // Over the window while the first load is under way; a load that has ended or failed by now
  // has taken it away already.
  if (web_->LoadsEnded() == 0 && !web_->ShowsErrorScreen()) splash_->Show();
}

void Station::OnPageLoaded() {
  if (!pageAfterBlank_.empty()) {
    // Not from inside the engine's load signal.
    queue_->Post([this, url = std::exchange(pageAfterBlank_, {})] {
      if (!web_) return;
      web_->RebindFunctions(stationSettings_.pageOrigins);
      commandServer_.reset();
      StartCommandServer();
      web_->LoadUrl(url);
    });
    return;
  }
  gtk_widget_show(web_->Widget());
  splash_->Hide();
  // The first page hears the state from the scripts that waited for it; a page loaded again
  // (reload, navigation inside the café's application) starts knowing nothing.
  if (notifications_ && web_->LoadsEnded() > 1) notifications_->RepeatConState();
  // From now on the page's calls are what must be quick, no longer the start: the window's main
  // thread and the page's web process share one processor (CpuAffinity.h). Each load, since a web
  // process started anew (after a crash) may not have inherited the binding.
  KeepMainThreadOnOneCpu();
  KeepThreadsBesideMainThread(getpid(), kWorkerThreadPrefix);
  for (pid_t web : ChildProcessesNamed(kWebProcessName)) KeepThreadsBesideMainThread(web);
  // What the start-up took, once.
  if (web_->LoadsEnded() == 1) {
    startup_.PageLoadEnded();
    LogInfo(kStationTag, startup_.Summary());
    ShowFirstStartHint();
  }
  // The receipt renderer starts in the background after the first load, so the first receipt is
  // as fast as the rest.
  if (web_->LoadsEnded() == 1) report_->PrepareFirstReceipt();
}

void Station::StartLink() {
  // The handler's waits for the main thread end when this link is stopped: the main thread that
  // stops it (new settings) dispatches nothing while it joins. Its token is filled in before the
  // thread starts.
  auto stop = std::make_shared<std::stop_token>();
  link_ = std::make_unique<BillingLink>(
      notifications_.get(),
      [handler = notifications_.get(), stop](MemoryStream& stream, const FrameHeader& pack) {
        std::string_view payload(stream.Bytes());
        handler->HandleMessage(pack.Msg_Id, payload.substr(stream.Position()), *stop);
      },
      stationSettings_.billingHost, kBillingPort, LinkTimings{}, stationSettings_.frameKey);
  *stop = link_->StopToken();
  links_->link = link_.get();
  link_->Start();
}

void Station::StopLink() {
  if (!link_) return;
  link_->Stop();
  links_->link = nullptr;
  link_.reset();
}

void Station::StartCommandServer() {
  RaiseDescriptorLimit();
  commandServer_ = std::make_unique<CommandServer>(static_cast<int32_t>(window_->Handle()),
                                                   CommandServer::StationOptions(stationSettings_),
                                                   Goods(), cashier_);
  // Local programs that ask a port another program holds get that program's answers: the tray
  // says so while it lasts.
  commandServer_->OnStatusChange([this](const CommandServerStatus& status) {
    queue_->Post([this, status] { ShowCommandServerStatus(status); });
  });
}

void Station::ShowCommandServerStatus(const CommandServerStatus& status) {
  if (!tray_) return;
  std::string text;
  if (status.state == ListenState::kPortTaken) {
    text = "本地接口端口 " + std::to_string(status.port) + " 被其他程序占用";
    if (status.holderUid) text += "（账户 uid " + std::to_string(*status.holderUid) + "）";
    text += status.retrying ? "，正在重试" : "，已停止重试";
  } else if (status.state != ListenState::kListening) {
    text = "本地接口无法启动：" + status.error;
  }
  tray_->SetNotice("commandport", text);
}

ForwardTarget Station::Goods() {
  std::lock_guard lock(goodsMutex_);
  return goods_;
}

void Station::OpenSettings() {
  try {
    OpenSettingsDialog();
  } catch (const std::exception& e) {
    LogError(kOpenSettingsTag, e.what());
  }
}

void Station::OpenGuide() {
  try {
    // Read again at each opening: the file may have come with an update meanwhile.
    if (!guide_ || !guide_->IsVisible())
      guide_ = std::make_unique<GuideWindow>(OwnerGuidePath(folder_));
    guide_->Present();
  } catch (const std::exception& e) {
    LogError(kOpenGuideTag, e.what());
  }
}

void Station::ShowFirstStartHint() {
  try {
    const std::string ini = ConfigPath(folder_, kSetConfigIni);
    if (ReadIniString(ini, "station", "trayhint", "") == "1") return;
    // Pointing at an icon that is nowhere would only confuse; the next start tries again.
    if (!tray_ || !tray_->IsEmbedded()) return;
    trayHint_ = std::make_unique<TrayHint>(tray_->StatusIcon(), kTrayHintText);
    WriteIniString(ini, "station", "trayhint", "1");
  } catch (const std::exception& e) {
    LogError(kShowFirstStartHintTag, e.what());
  }
}

void Station::OpenSettingsDialog() {
  if (!settings_) {
    SettingsDialogServices services;
    services.printers = [this] { return reportEngine_->Printers(); };
    services.testPrint = [this](ReceiptKind kind, const std::string& printer) {
      // The dialog shows the outcome itself: no pop-up, and the page is not told.
      std::optional<PrintOutcome> outcome;
      auto failed = std::exchange(report_->onPrintFailed, nullptr);
      auto notice = std::exchange(report_->onNotice, nullptr);
      if (auto request = JsonParseObject(SampleRequest(kind, std::time(nullptr))))
        outcome = report_->PrintOrOpenDesigner(*request, kind, false, printer);
      report_->onPrintFailed = std::move(failed);
      report_->onNotice = std::move(notice);
      return outcome;
    };
    services.applied = [this](const SaveResult& result) { ApplySettings(result); };
    services.folder = folder_;
    services.logFolder = folder_ + ExeName() + ".Log";
    services.frameKey = stationSettings_.frameKey;
    settings_ = std::make_unique<SettingsDialog>(window_->Window(), *queue_, std::move(services));
    settings_->onClosed = [this] { settings_.reset(); };
  }
  settings_->Present();
}

void Station::ApplySettings(const SaveResult& result) {
  stationSettings_ = LoadStationSettings(folder_);
  for (const std::string& problem : stationSettings_.problems)
    LogError(kLoadStationSettingsTag, problem);
  if (auto log = GlobalLogger()) log->SetKeepDays(stationSettings_.logKeepDays);
  alerts_->SetCorner(stationSettings_.alertCorner);
  {
    std::lock_guard lock(goodsMutex_);
    goods_ = {stationSettings_.goodsHost, stationSettings_.forwardKey};
  }
  if (functions_) functions_->SetPageKey(stationSettings_.pageKey);
  if (result.msgUrlChanged && link_) {
    // The link starts again on the new address; the page's account login follows it there. (One
    // not started yet, its store still opening, starts on the new address anyway.)
    StopLink();
    StartLink();
    if (!account_.empty() && wbid_ != 0) link_->SendCashierLogin(account_, wbid_);
    LogInfo(kNoTag, "计费服务器地址已改为 " + link_->Host() + "，链路重新连接");
  }
  if (result.httpUrlChanged) {
    web_->SetPageAddress(stationSettings_.pageAddress);
    const std::string url = PageAddressUrl(stationSettings_.pageAddress);
    if (OriginOf(url) != bridgeOrigin_) {
      // A page of another origin needs the functions bound anew for it, and the command server
      // must know it too. The old page's calls still under way belong to the old binding (bound
      // anew under it, they would open the engine's own prompt and stop the page): the old page
      // goes first, for an empty one, and the new one follows once that has loaded.
      bridgeOrigin_ = OriginOf(url);
      pageAfterBlank_ = url;
      web_->LoadUrl("about:blank");
    } else {
      web_->LoadUrl(url);
    }
  }
}

void Station::ToggleFromTray() {
  // A minimised window comes back at the first click rather than being hidden first.
  if (window_->IsVisible() && !window_->IsMinimized()) {
    window_->Hide();
  } else {
    window_->ShowAndRaise();
  }
}

// NotificationView
// ---------------------------------------------------------------------------------

void Station::ShowAlert(const std::string& caption, const std::string& text, int) {
  alerts_->Show(caption, text);
}

void Station::SetStatus(StationStatus status) {
  if (!tray_) return;
  if (status == StationStatus::CannotRecord) {
    tray_->SetCannotRecord();
  } else {
    tray_->SetConnected(status == StationStatus::Connected);
  }
}

void Station::ShowAlertApart(const std::string& caption, const std::string& text) {
  alerts_->ShowApart(caption, text);
}

void Station::PaymentVoicesEnded() {
  if (alerts_) alerts_->VoicesEnded();
}

void Station::SetProblemNote(const std::string& note) {
  if (tray_) tray_->SetProblemNote(note);
}

void Station::SetLinkFailure(const std::string& text) {
  if (tray_) tray_->SetNotice("link", text.empty() ? "" : "上次失败：" + text);
}

void Station::RunScript(const std::string& script) {
  web_->RunScript(script);
}

void Station::Close() {
  window_->Close();
}

// StationServices -----------------------------------------------------------------------------

void Station::LogInAccount(const std::string& account, int32_t wbid) {
  // The command server answers with the page's account from now on.
  account_ = account;
  wbid_ = wbid;
  cashier_.Set(account);
  if (link_) link_->SendCashierLogin(account, wbid);
}

void Station::ForwardToGoodsService(boost::asio::any_io_executor executor, const std::string& body,
                                    std::function<void(std::string)> done) {
  AsyncHttpForwardCipher(executor, Goods(), Utf8ToNarrow(body),
                         [done = std::move(done)](const std::string& result) {
                           done(NarrowToUtf8(result.substr(0, result.find('\0'))));
                         });
}

void Station::PrintReceipt(std::string_view request, ReceiptKind kind, const std::string& printer) {
  // The page's call returns at once: receipts are laid out in the page's web process, which
  // would wait for the call meanwhile.
  if (receipts_->Add({std::string(request), kind, printer})) return;
  const PrintOutcome refused{PrintOutcome::State::Failed, kTooManyReceiptsText};
  if (receipts_->RefusedInBurst() == 1) ShowAlert(kAlertCaption, refused.text, 0);
  queue_->Post([this, script = PrintResultScript(kind, refused)] { RunScript(script); });
}

void Station::PrintWaitingReceipt(const ReceiptRequest& r) {
  const std::optional<PrintOutcome> outcome = report_->PrintReceipt(r.request, r.kind, r.printer);
  if (!outcome) return;
  // Posted, so it runs after what the main thread has to do now, as a call of its own.
  queue_->Post([this, script = PrintResultScript(r.kind, *outcome)] { RunScript(script); });
}

std::string Station::PrinterNamesJson() {
  return report_->PrinterNamesJson();
}

void Station::EditReceiptTemplate(ReceiptKind kind) {
  report_->EditReceiptTemplate(kind);
}

}  // namespace tavro
