/*
 * Builds the settings window, fills it from the stored settings and carries out its buttons.
 * Construction runs Build, then Load; Save passes the edited values to SaveSettingsValues, shows
 * the errors beside their fields and, when there are none, goes on to autostart and Closed. The
 * link test runs on a worker thread and posts its answer back, so the widgets are touched on the
 * main thread only. Posted work holds a weak reference to alive_ and does nothing once the dialog
 * is destroyed. current_ and autostart_ hold what was last read or stored, the state the next save
 * starts from.
 */
#include "station/gtk/SettingsDialog.h"

#include <chrono>

#include "base/ExeFolder.h"
#include "base/Log.h"
#include "base/StationConfig.h"
#include "link/BillingLink.h"
#include "station/Autostart.h"
#include "station/LinkProbe.h"
#include "station/Version.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kSettingsDialogTag = "SettingsDialog";

namespace {

// The whole link test, connect and answer together: a server that answers keep-alives does so in
// well under a second; one that takes longer would be dropped by the link anyway.
constexpr auto kLinkTestTimeout = std::chrono::seconds(6);

// Lines a message row always keeps room for: the dialog never changes its size (and never moves
// its buttons under the pointer) when a message appears. A longer message ends in "…" and shows
// whole in the row's tooltip.
constexpr int kMessageLines = 2;

// No text empties the row and its tooltip; otherwise the text shows in green when `good` and in
// red when not.
void SetMessage(GtkWidget* label, const std::optional<std::string>& text, bool good = false) {
  if (!text) {
    gtk_label_set_text(GTK_LABEL(label), "");
    gtk_widget_set_tooltip_text(label, nullptr);
    return;
  }
  // The text may come from an exception, so it is escaped: a '<' or '&' in it would otherwise be
  // parsed as markup and the label would fail to show it.
  gchar* markup = g_markup_printf_escaped("<span foreground='%s'>%s</span>",
                                          good ? "#1a7f37" : "#c00000", text->c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  // A text tooltip is not parsed as markup, so it takes the unescaped text.
  gtk_widget_set_tooltip_text(label, text->c_str());
}

// Makes a row of fixed width and height: the text wraps inside 50 characters, and the height is
// measured once and then requested for good, whatever text SetMessage puts in later.
GtkWidget* MessageLabel() {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // The line limit takes effect only on a label that both wraps and ellipsizes, so the calls
  // around this one belong together.
  gtk_label_set_lines(GTK_LABEL(label), kMessageLines);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_label_set_width_chars(GTK_LABEL(label), 50);
  // Selectable with the pointer (a reason can be copied), but no stop for Tab between fields.
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  // Must follow gtk_label_set_selectable, which makes the label focusable again.
  gtk_widget_set_can_focus(label, FALSE);
  // The same height empty or full.
  std::string sample = "国";
  // With kMessageLines at 2 the loop runs once and the sample is two lines, each holding one
  // Chinese character, as the messages do.
  for (int i = 1; i < kMessageLines; ++i) sample += "\n国";
  PangoLayout* layout = gtk_widget_create_pango_layout(label, sample.c_str());
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  g_object_unref(layout);
  // The -1 leaves the width to the character counts set above.
  gtk_widget_set_size_request(label, -1, height);
  return label;
}

GtkWidget* Caption(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 1);
  return label;
}

// Nothing a handler throws may leave a GTK signal: it is logged.
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    LogError(kSettingsDialogTag, e.what());
  }
}

// The handler's type alone carries its code. GTK takes a plain function pointer, so the callback
// cannot capture the handler; it builds one anew as F{} at each click. A handler with captures
// fails the assertion at compile time. `self` travels as the signal's user data and must outlive
// the button's last click.
template <typename F>
void OnClicked(GtkWidget* button, SettingsDialog* self, F) {
  static_assert(std::is_empty_v<F>);
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer me) {
                     Guarded([me] { F{}(static_cast<SettingsDialog*>(me)); });
                   }),
                   self);
}

}  // namespace

// Load writes into the widgets Build creates, so the order is fixed.
SettingsDialog::SettingsDialog(GtkWindow* parent, MainThreadDispatcher& mainThread,
                               SettingsDialogServices services)
    : mainThread_(mainThread), services_(std::move(services)) {
  Build(parent);
  Load();
}

// Clearing the flag first turns answers and close notices still queued into no-ops. The worker is
// then joined before the members it uses go.
SettingsDialog::~SettingsDialog() {
  *alive_ = false;
  JoinProbe();
  if (dialog_ != nullptr) gtk_widget_destroy(dialog_);
}

// Cancels a running test and waits for its thread. The thread uses probe_ through a raw pointer,
// so the probe is freed only after the join. With no test started, probe_ is null and there is
// nothing to cancel.
void SettingsDialog::JoinProbe() {
  if (probe_) probe_->Cancel();
  probeThread_.Join();
  probe_.reset();
}

void SettingsDialog::Present() {
  gtk_window_present(GTK_WINDOW(dialog_));
}

void SettingsDialog::Build(GtkWindow* parent) {
  dialog_ =
      gtk_dialog_new_with_buttons(kSettingsTitle, nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, "取消",
                                  GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_OK, nullptr);
  // Not transient for the main window: that one may be hidden in the tray when the dialog opens.
  (void)parent;
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 14);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), grid, TRUE, TRUE,
                     0);
  // The next free grid row, advanced by the last widget attached to each row. The address takes
  // rows 0 and 1, the page address 2 and 3, the first printer 4 and 5; the optional warning below
  // moves everything after it down by one.
  int row = 0;

  // Billing server, with its link test.
  msgUrl_ = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(msgUrl_), TRUE);
  gtk_widget_set_hexpand(msgUrl_, TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(msgUrl_), "如 192.168.1.10（端口固定为 8885）");
  linkButton_ = gtk_button_new_with_label("链路测试");
  OnClicked(linkButton_, this, [](SettingsDialog* me) { me->StartLinkTest(); });
  gtk_grid_attach(GTK_GRID(grid), Caption("计费服务器地址"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), msgUrl_, 1, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), linkButton_, 2, row++, 1, 1);
  // One row for what is wrong with the address and for the link test's answer.
  msgUrlError_ = MessageLabel();
  gtk_grid_attach(GTK_GRID(grid), msgUrlError_, 1, row++, 2, 1);
  if (services_.frameKey == kDefaultFrameKey) {
    GtkWidget* keyWarning = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(keyWarning), 0);
    gtk_label_set_line_wrap(GTK_LABEL(keyWarning), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(keyWarning), 50);
    SetMessage(keyWarning, kDefaultFrameKeyWarning);
    gtk_grid_attach(GTK_GRID(grid), keyWarning, 1, row++, 2, 1);
  }

  httpUrl_ = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(httpUrl_), TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(httpUrl_), "如 http://192.168.1.10/bar");
  gtk_grid_attach(GTK_GRID(grid), Caption("收银页面地址"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), httpUrl_, 1, row++, 2, 1);
  httpUrlError_ = MessageLabel();
  gtk_grid_attach(GTK_GRID(grid), httpUrlError_, 1, row++, 2, 1);

  for (ReceiptKind kind : kReceiptKinds) {
    // One index serves the printer box, its message row and the stored printer of a kind, so
    // IndexOf must stay within the two-element arrays.
    const size_t i = IndexOf(kind);
    printer_[i] = gtk_combo_box_text_new();
    GtkWidget* test = gtk_button_new_with_label("测试打印");
    // OnClicked refuses captures, so `kind` cannot be handed to the handler; each kind has a
    // lambda of its own. A further kind would need its own branch here.
    if (kind == ReceiptKind::Sales) {
      OnClicked(test, this, [](SettingsDialog* me) { me->TestPrint(ReceiptKind::Sales); });
    } else {
      OnClicked(test, this, [](SettingsDialog* me) { me->TestPrint(ReceiptKind::ShiftHandover); });
    }
    gtk_grid_attach(GTK_GRID(grid),
                    Caption((std::string(ReceiptKindName(kind)) + "打印机").c_str()), 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), printer_[i], 1, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), test, 2, row++, 1, 1);
    printerError_[i] = MessageLabel();
    gtk_grid_attach(GTK_GRID(grid), printerError_[i], 1, row++, 2, 1);
  }
  // Whose choice wins, in one line that is there from the start (the dialog keeps its height).
  GtkWidget* printerHint = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(printerHint),
                       "<span size='small' foreground='#666666'>"
                       "页面指定了打印机时用页面的；页面未指定时用这里选的打印机</span>");
  gtk_label_set_xalign(GTK_LABEL(printerHint), 0);
  gtk_grid_attach(GTK_GRID(grid), printerHint, 1, row++, 2, 1);

  // A fixed list: choosing never changes the dialog's height.
  corner_ = gtk_combo_box_text_new();
  // The corner's stored value is the row's id; Load selects by it and Save reads it back, so the
  // displayed names can change freely.
  for (const AlertCornerChoice& c : kAlertCornerChoices)
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(corner_), AlertCornerValue(c.corner), c.name);
  gtk_widget_set_tooltip_text(corner_, "付款提示窗口在主窗口旁放不下时，从屏幕的这个角依次排列");
  gtk_grid_attach(GTK_GRID(grid), Caption("提示窗口位置"), 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), corner_, 1, row++, 1, 1);

  autostartCheck_ = gtk_check_button_new_with_label("登录桌面时自动启动吧台商品销售");
  gtk_grid_attach(GTK_GRID(grid), autostartCheck_, 1, row++, 2, 1);

  GtkWidget* logs = gtk_button_new_with_label("打开日志文件夹");
  OnClicked(logs, this, [](SettingsDialog* me) { me->OpenLogFolder(); });
  gtk_widget_set_halign(logs, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), logs, 1, row, 1, 1);
  GtkWidget* version = gtk_label_new((std::string("版本 ") + StationVersion()).c_str());
  gtk_label_set_xalign(GTK_LABEL(version), 1);
  gtk_grid_attach(GTK_GRID(grid), version, 2, row++, 1, 1);

  status_ = MessageLabel();
  gtk_grid_attach(GTK_GRID(grid), status_, 0, row++, 3, 1);

  // The save button, or Enter in an address field, answers OK; every other response closes without
  // saving.
  g_signal_connect(dialog_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer me) {
                     auto* self = static_cast<SettingsDialog*>(me);
                     Guarded([self, response] {
                       if (response == GTK_RESPONSE_OK) {
                         self->Save();
                       } else {
                         self->Closed();
                       }
                     });
                   }),
                   this);
  // The window's close button and Escape answer GTK_RESPONSE_DELETE_EVENT: the dialog hides and
  // its owner destroys it.
  gtk_widget_show_all(dialog_);
  gtk_widget_grab_focus(msgUrl_);
}

// Fills the widgets from the stored settings. A printer list that cannot be read is logged and
// shown in the status row, and the dialog still opens with the boxes holding the unspecified row
// and the configured printer.
void SettingsDialog::Load() {
  current_ = ReadSettingsValues(services_.folder);
  autostart_ = AutostartEnabled();
  gtk_entry_set_text(GTK_ENTRY(msgUrl_), current_.msgUrl.c_str());
  gtk_entry_set_text(GTK_ENTRY(httpUrl_), current_.httpUrl.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(autostartCheck_), autostart_);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(corner_), AlertCornerValue(current_.alertCorner));
  PrinterSet printers;
  try {
    printers = services_.printers();
  } catch (const std::exception& e) {
    LogError(kSettingsDialogTag, e.what());
    SetMessage(status_, std::string("无法读取打印机列表：") + e.what());
  }
  // Each row's id is the bare printer name and its text may carry a remark. If "Bar2" is
  // configured but not installed, a row with id "Bar2" is added. Without it no row would match,
  // and the next save would read the choice as unspecified.
  for (int kind : {0, 1}) {
    GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(printer_[kind]);
    gtk_combo_box_text_append(combo, "", "（不指定：用页面选择的打印机，否则系统默认打印机）");
    bool listed = current_.printer[kind].empty();
    for (const std::string& name : printers.names) {
      std::string text = name == printers.defaultName ? name + "（系统默认）" : name;
      gtk_combo_box_text_append(combo, name.c_str(), text.c_str());
      if (name == current_.printer[kind]) listed = true;
    }
    // A printer the template names but the system no longer has stays visible as it is.
    if (!listed) {
      std::string text = current_.printer[kind] + "（未安装）";
      gtk_combo_box_text_append(combo, current_.printer[kind].c_str(), text.c_str());
    }
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), current_.printer[kind].c_str());
  }
}

// With no row selected GTK returns null, which a std::string cannot be built from; that counts as
// unspecified.
std::string SettingsDialog::SelectedPrinter(size_t kind) const {
  const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(printer_[kind]));
  return id != nullptr ? id : "";
}

// Collects the fields, saves them, shows each error in its row and closes only when all of it
// succeeded. After a failure the dialog stays open with the entries as typed.
void SettingsDialog::Save() {
  SettingsValues wanted;
  wanted.msgUrl = gtk_entry_get_text(GTK_ENTRY(msgUrl_));
  wanted.httpUrl = gtk_entry_get_text(GTK_ENTRY(httpUrl_));
  for (int kind : {0, 1}) wanted.printer[kind] = SelectedPrinter(kind);
  const gchar* corner = gtk_combo_box_get_active_id(GTK_COMBO_BOX(corner_));
  // A missing or unknown corner id keeps the corner in use.
  wanted.alertCorner =
      AlertCornerFromValue(corner != nullptr ? corner : "").value_or(current_.alertCorner);
  // An unreadable printer list does not stop the save; it goes on with an empty list.
  std::vector<std::string> installed;
  try {
    installed = services_.printers().names;
  } catch (const std::exception&) {
    installed.clear();
  }
  SaveResult result = SaveSettingsValues(services_.folder, current_, wanted, installed);
  // Every row is set, also without an error, so messages of an earlier attempt or of the link test
  // disappear.
  SetMessage(msgUrlError_, result.errors.msgUrl);
  SetMessage(httpUrlError_, result.errors.httpUrl);
  for (int kind : {0, 1}) SetMessage(printerError_[kind], result.errors.printer[kind]);
  SetMessage(status_, result.errors.write);
  if (result.errors.msgUrl)
    gtk_widget_grab_focus(msgUrl_);
  else if (result.errors.httpUrl)
    gtk_widget_grab_focus(httpUrl_);
  // What was written is in use from now on, even when a later write failed.
  if (result.AnyChanged()) {
    LogInfo(kNoTag, std::string("设置已保存") +
                        (result.msgUrlChanged ? "：计费服务器 " + TrimValue(wanted.msgUrl) : "") +
                        (result.httpUrlChanged ? "：页面 " + TrimValue(wanted.httpUrl) : ""));
    if (services_.applied) services_.applied(result);
    // Read again so that another press of the button after a partial failure starts from what the
    // files now hold.
    current_ = ReadSettingsValues(services_.folder);
  }
  if (result.errors.Any()) return;

  const bool autostart = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(autostartCheck_));
  // Autostart is touched only if the box differs from the last known state. autostart_ changes
  // after SetAutostart succeeds, so a failed attempt is made again at the next save.
  if (autostart != autostart_) {
    try {
      SetAutostart(autostart, services_.folder + ExeName());
      autostart_ = autostart;
    } catch (const std::exception& e) {
      SetMessage(status_, std::string(e.what()));
      return;
    }
  }
  Closed();
}

// Tests the address as typed, saved or not. An address that fails the check starts no thread;
// otherwise the button stays disabled until LinkTestDone.
void SettingsDialog::StartLinkTest() {
  const std::string host = TrimValue(gtk_entry_get_text(GTK_ENTRY(msgUrl_)));
  if (auto problem = CheckBillingAddress(host)) {
    SetMessage(msgUrlError_, problem);
    return;
  }
  SetMessage(msgUrlError_, std::nullopt);
  // Ends and frees the previous probe before probe_ and probeThread_ are replaced.
  JoinProbe();
  gtk_widget_set_sensitive(linkButton_, FALSE);
  SetMessage(
      msgUrlError_,
      std::string("正在测试 ") + MsgUrlHost(host) + ":" + std::to_string(kBillingPort) + " …",
      true);
  probe_ = std::make_unique<LinkProbe>(services_.frameKey);
  // The host is copied, since the worker must not read the entry. `self` is only carried through
  // the worker and used on the main thread, after the alive check.
  probeThread_ =
      WorkerThread("tavro-probe", [probe = probe_.get(), host, alive = std::weak_ptr<bool>(alive_),
                                   self = this, main = &mainThread_] {
        LinkProbeResult r = probe->Run(host, kBillingPort, kLinkTestTimeout);
        // Only JoinProbe cancels, when the dialog closes or a new test takes over, so nobody waits
        // for this answer.
        if (r.outcome == LinkProbeOutcome::Cancelled) return;
        main->Post([alive, self, r] {
          auto live = alive.lock();
          if (live && *live) self->LinkTestDone(r.text, r.outcome == LinkProbeOutcome::Answered);
        });
      });
}

// Runs on the main thread, replaces the progress message and allows the next test.
void SettingsDialog::LinkTestDone(const std::string& text, bool ok) {
  Log(ok ? LogType::Normal : LogType::Warning, kNoTag, "链路测试：" + text);
  SetMessage(msgUrlError_, text, ok);
  gtk_widget_set_sensitive(linkButton_, TRUE);
}

// Prints on the printer selected now, even if not saved yet. An exception becomes a Failed
// outcome, so all results are shown by the branches below.
void SettingsDialog::TestPrint(ReceiptKind kind) {
  const std::string what = std::string("测试") + ReceiptKindName(kind);
  GtkWidget* message = printerError_[IndexOf(kind)];
  std::optional<PrintOutcome> outcome;
  try {
    outcome = services_.testPrint(kind, SelectedPrinter(IndexOf(kind)));
  } catch (const std::exception& e) {
    outcome = PrintOutcome{PrintOutcome::State::Failed, e.what()};
  }
  if (!outcome) {
    SetMessage(message, what + "没有打印");
  } else if (outcome->state == PrintOutcome::State::Sent) {
    SetMessage(message, what + outcome->text, true);
  } else if (outcome->state == PrintOutcome::State::Held) {
    // Held shows in red although the job was accepted: nothing comes out until the printer is
    // resumed.
    SetMessage(message, what + outcome->text + "，恢复打印机后才会打出");
  } else {
    SetMessage(message, outcome->text);
  }
}

void SettingsDialog::OpenLogFolder() {
  const std::string& folder = services_.logFolder;
  std::string problem;
  // A desktop without a file manager opens nothing and says nothing: the place is told instead.
  if (GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE)) {
    GError* error = nullptr;
    // A failed conversion sets `error` and skips the launch, so at most one call fills it, as GLib
    // requires.
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error)) {
      GList* uris = g_list_append(nullptr, uri);
      g_app_info_launch_uris(app, uris, nullptr, &error);
      // Frees the list nodes only; the string in them is freed on its own.
      g_list_free(uris);
      g_free(uri);
    }
    if (error != nullptr) {
      problem = error->message;
      g_error_free(error);
    }
    g_object_unref(app);
  } else {
    problem = "本机没有可打开文件夹的程序";
  }
  if (problem.empty()) {
    SetMessage(status_, "已打开日志文件夹：" + folder, true);
  } else {
    SetMessage(status_, "日志文件夹：" + folder + "（无法打开：" + problem + "）");
    LogWarning(kSettingsDialogTag, "无法打开日志文件夹 " + folder + "：" + problem);
  }
}

// Hides the dialog, ends the link test and posts the close notice. closing_ lets this happen once
// and is not reset, so the owner makes a new dialog for the next opening.
void SettingsDialog::Closed() {
  if (closing_) return;
  closing_ = true;
  gtk_widget_hide(dialog_);
  JoinProbe();
  if (!onClosed) return;
  // The owner may destroy this object: not from inside its own signal handler.
  mainThread_.Post([alive = std::weak_ptr<bool>(alive_), cb = onClosed] {
    auto live = alive.lock();
    if (live && *live) cb();
  });
}

}  // namespace tavro
