#include "printing/gtk/HtmlToPdf.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "base/Log.h"
#include "printing/gtk/MainLoopWait.h"
#include "printing/gtk/ReceiptView.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kHtmlToPdfTag = "THtmlToPdf";
namespace {

constexpr double kMmPerCssPx = 25.4 / 96.0;
// WebKit lays a printed page out 1.25 times as wide, in CSS pixels, as the page is in points, and
// shrinks it to fit: 0.8 pt per CSS pixel instead of 0.75. Scaling by 0.75 / 0.8 puts a CSS
// millimetre on a paper millimetre, so the receipt measured in the view fits the page exactly.
constexpr double kPrintScalePercent = 100 * 0.75 / 0.8;
// Printers feed a little paper after the last line; the page never ends right on the text.
constexpr double kMinHeightMm = 20;

std::string GErrorText(GError* e) {
  std::string s = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return s;
}

// GTK names the PDF printer in the user's language.
const char* PrintToFileName() {
  return g_dgettext("gtk30", "Print to File");
}

// The script that measures the receipt's height, in CSS pixels, at the paper width. The view has
// no window and so no width of its own: the document is laid out at the paper width for the
// measurement, then put back. Web fonts may still be loading when the page reports it has loaded;
// text measured (and printed) before they are ready would use a fallback font.
std::string MeasureScript(double widthMm) {
  return "await document.fonts.ready;var "
         "d=document.documentElement,w=d.style.width;d.style.width='" +
         std::to_string(widthMm) +
         "mm';var b=document.body,h=Math.max(d.scrollHeight,d.getBoundingClientRect().height,"
         "b?b.scrollHeight:0,b?b.getBoundingClientRect().bottom:0);d.style.width=w;return h;";
}

// WebKit rounds the printed layout width, which leaves about 1 % of scale: a little slack keeps
// the last line on the page.
// The paper length the content needs, uncut.
double HeightMm(double px) {
  return std::max(std::ceil(px * kMmPerCssPx * 1.03) + 2, kMinHeightMm);
}

// The web process ended while a receipt was being laid out or printed.
struct RendererProcessEnded : std::runtime_error {
  RendererProcessEnded() : std::runtime_error("receipt renderer: its web process ended") {}
};

// What the measuring script gave back: its number of CSS pixels, or why there is none.
struct Measured {
  double px = -1;
  std::string error;
};

void FinishMeasuring(GObject* src, GAsyncResult* res, Measured& m) {
  GError* err = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (v == nullptr) {
    m.error = GErrorText(err);
  } else {
    if (jsc_value_is_number(v)) m.px = jsc_value_to_double(v);
    g_object_unref(v);
  }
}

// A print operation of the view onto one roll-paper page, written as PDF to `pdfPath`.
WebKitPrintOperation* NewPrintOperation(WebKitWebView* view, double widthMm, double heightMm,
                                        const std::string& pdfPath) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, PrintToFileName());
  gchar* uri = g_filename_to_uri(pdfPath.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set_scale(settings, kPrintScalePercent);
  // Only the first page: content longer than the paper (cut at kMaxReceiptPaperMm) would
  // otherwise go on, page after page.
  GtkPageRange first{0, 0};
  gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
  gtk_print_settings_set_page_ranges(settings, &first, 1);

  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("tavro-roll", "Roll", widthMm, heightMm, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);

  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  return op;
}

void AddScriptToView(WebKitWebView* view, const std::string& script) {
  WebKitUserScript* s =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
  webkit_user_script_unref(s);
}

}  // namespace

// While it lives, GTK looks only at its "file" print backend: a job to the PDF printer need not
// look through CUPS.
class FileBackendOnly {
 public:
  FileBackendOnly() : settings_(gtk_settings_get_default()) {
    g_object_get(settings_, "gtk-print-backends", &saved_, nullptr);
    g_object_set(settings_, "gtk-print-backends", "file", nullptr);
  }
  ~FileBackendOnly() {
    g_object_set(settings_, "gtk-print-backends", saved_, nullptr);
    g_free(saved_);
  }
  FileBackendOnly(const FileBackendOnly&) = delete;
  FileBackendOnly& operator=(const FileBackendOnly&) = delete;

 private:
  GtkSettings* settings_;
  gchar* saved_ = nullptr;
};

HtmlToPdf::HtmlToPdf(std::string folder, RenderTimeouts timeouts, SharedWebProcess shared)
    : folder_(std::move(folder)),
      timeouts_(timeouts),
      shared_(std::move(shared)),
      warmCancel_(g_cancellable_new()) {
  NewView();
}

HtmlToPdf::~HtmlToPdf() {
  // A warm-up step under way must not call back into this object.
  g_cancellable_cancel(warmCancel_);
  g_object_unref(warmCancel_);
  warmWaiter_ = nullptr;
  EndWarmUp(false);
  DropView();
}

void HtmlToPdf::NewView() {
  WebKitWebView* page = MayShare() ? shared_.view() : nullptr;
  view_ = NewReceiptView(folder_, page);
  g_object_ref_sink(view_);
  inPageProcess_ = page != nullptr;
  viewGeneration_ = inPageProcess_ && shared_.generation ? shared_.generation() : 0;
  processEnded_ = false;
  for (const std::string& script : stationScripts_) AddScriptToView(view_, script);
  auto onTerminated = +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* self = static_cast<HtmlToPdf*>(p);
    self->ready_ = false;
    self->processEnded_ = true;
    self->EndWarmUp(false);
    if (self->processWaiter_ != nullptr) self->processWaiter_->Done();
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended";
    LogWarning(kHtmlToPdfTag, std::string("the receipt renderer's web process ") + why +
                                  "; the next receipt starts another");
  };
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
}

void HtmlToPdf::RenewViewIfStale() {
  bool stale = processEnded_;
  if (!stale && shared_.Given()) {
    const bool pageUp = MayShare() && shared_.view() != nullptr;
    stale = pageUp != inPageProcess_ ||
            (inPageProcess_ && shared_.generation && shared_.generation() != viewGeneration_);
  }
  if (!stale) return;
  // A new view rather than the old one loaded again: nothing of the ended process's page (a
  // script call still waiting, a load) carries over.
  DropView();
  NewView();
}

void HtmlToPdf::AddStationScript(std::string script) {
  AddScriptToView(view_, script);
  stationScripts_.push_back(std::move(script));
}

void HtmlToPdf::DropView() {
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  view_ = nullptr;
  ready_ = false;
}

void HtmlToPdf::WarmUp(const std::string& html) {
  if (ready_ || warmStage_ != WarmStage::None) return;
  RenewViewIfStale();
  // Everything a receipt does, once, on a page like the first receipt (its fonts cut down here
  // and loaded there), and one step after the other so that the main loop goes on meanwhile:
  // load, measure, print to a scratch PDF.
  std::string page =
      html.empty() ? std::string("<!DOCTYPE html><html><body>0</body></html>") : fonts_.Embed(html);
  GError* err = nullptr;
  gchar* name = nullptr;
  int fd = g_file_open_tmp("tavro-warm-up-XXXXXX.pdf", &name, &err);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file: " + GErrorText(err));
  ::close(fd);
  warmPdf_ = name;
  g_free(name);
  warmStage_ = WarmStage::Loading;
  auto onChanged = +[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    if (ev == WEBKIT_LOAD_FINISHED) static_cast<HtmlToPdf*>(p)->WarmMeasure();
  };
  warmHandler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(onChanged), this);
  LoadReceipt(view_, page);
}

void HtmlToPdf::WarmMeasure() {
  if (warmStage_ != WarmStage::Loading) return;
  g_signal_handler_disconnect(view_, warmHandler_);
  warmHandler_ = 0;
  warmStage_ = WarmStage::Measuring;
  auto onResult = +[](GObject* src, GAsyncResult* res, gpointer p) {
    GError* err = nullptr;
    JSCValue* v =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
    bool cancelled = err != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    double px = v != nullptr && jsc_value_is_number(v) ? jsc_value_to_double(v) : 0;
    if (v != nullptr) g_object_unref(v);
    if (err != nullptr) g_error_free(err);
    if (!cancelled)
      static_cast<HtmlToPdf*>(p)->WarmPrint(
          std::min(HeightMm(px), kMaxReceiptPaperMm));  // else `p` is gone
  };
  webkit_web_view_call_async_javascript_function(view_, MeasureScript(kWarmWidthMm).c_str(), -1,
                                                 nullptr, nullptr, nullptr, warmCancel_, onResult,
                                                 this);
}

void HtmlToPdf::WarmPrint(double heightMm) {
  if (warmStage_ != WarmStage::Measuring) return;
  warmStage_ = WarmStage::Printing;
  warmOp_ = NewPrintOperation(view_, kWarmWidthMm, heightMm, warmPdf_);
  auto onFinished =
      +[](WebKitPrintOperation*, gpointer p) { static_cast<HtmlToPdf*>(p)->EndWarmUp(true); };
  g_signal_connect(warmOp_, "finished", G_CALLBACK(onFinished), this);
  warmBackends_ = std::make_unique<FileBackendOnly>();
  webkit_print_operation_print(warmOp_);
}

void HtmlToPdf::EndWarmUp(bool ready) {
  if (warmStage_ == WarmStage::None) return;
  if (warmHandler_ != 0) g_signal_handler_disconnect(view_, warmHandler_);
  warmHandler_ = 0;
  if (warmOp_ != nullptr) {
    g_signal_handlers_disconnect_by_data(warmOp_, this);
    g_object_unref(warmOp_);
    warmOp_ = nullptr;
  }
  warmBackends_.reset();
  if (!warmPdf_.empty()) g_unlink(warmPdf_.c_str());
  warmPdf_.clear();
  warmStage_ = WarmStage::None;
  ready_ = ready;
  if (warmWaiter_ != nullptr) warmWaiter_->Done();
}

void HtmlToPdf::WaitForWarmUp() {
  if (warmStage_ == WarmStage::None) return;
  MainLoopWait wait;
  warmWaiter_ = &wait;
  // A page that holds its process holds the warm-up there too: no use waiting it out.
  bool done = WaitUnlessProcessEnds(wait, timeouts_.loadMs) || warmStage_ == WarmStage::None;
  warmWaiter_ = nullptr;
  // A warm-up that did not end in time gives way: the receipt's own load replaces it.
  if (!done) {
    g_cancellable_cancel(warmCancel_);
    g_object_unref(warmCancel_);
    warmCancel_ = g_cancellable_new();
    EndWarmUp(false);
  }
}

void HtmlToPdf::Load(const std::string& html) {
  struct State {
    MainLoopWait wait;
    std::string error;
  } st;
  auto onChanged = +[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    if (ev == WEBKIT_LOAD_FINISHED) static_cast<State*>(p)->wait.Done();
  };
  auto onFailed = +[](WebKitWebView*, WebKitLoadEvent, gchar* /*uri*/, GError* e, gpointer p) {
    auto* s = static_cast<State*>(p);
    s->error = e != nullptr && e->message != nullptr ? e->message : "load failed";
    return FALSE;  // "load-changed" still reports the end of the load
  };
  gulong h1 = g_signal_connect(view_, "load-changed", G_CALLBACK(onChanged), &st);
  gulong h2 = g_signal_connect(view_, "load-failed", G_CALLBACK(onFailed), &st);
  LoadReceipt(view_, html);
  bool done = WaitUnlessProcessEnds(st.wait, timeouts_.loadMs);
  g_signal_handler_disconnect(view_, h1);
  g_signal_handler_disconnect(view_, h2);
  if (processEnded_) throw RendererProcessEnded();
  if (!done) {
    webkit_web_view_stop_loading(view_);
    if (pageHeld_) throw PageProcessHeld();
    throw RenderTimedOut("receipt renderer: loading timed out");
  }
  if (!st.error.empty()) throw std::runtime_error("receipt renderer: " + st.error);
}

double HtmlToPdf::MeasureHeightMm(double widthMm) {
  std::string script = MeasureScript(widthMm);
  AsyncCallWait<Measured, FinishMeasuring> call;
  webkit_web_view_call_async_javascript_function(view_, script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, call.Cancellable(), call.Callback(),
                                                 call.Data());
  if (!WaitUnlessProcessEnds(call.Wait(), timeouts_.measureMs)) {
    if (processEnded_) throw RendererProcessEnded();
    // A script that does not end holds its page, and WebKit keeps the call, with the state that
    // waits for its answer, for as long as the view lives, whatever page comes next. The next
    // receipt gets a new view; the answer comes as this one goes.
    ReplaceView();
    if (pageHeld_) throw PageProcessHeld();
    throw RenderTimedOut("receipt renderer: measuring the receipt timed out");
  }
  const Measured& m = call.Get();
  if (processEnded_) throw RendererProcessEnded();
  if (!m.error.empty()) throw std::runtime_error("receipt renderer: " + m.error);
  if (!(m.px >= 0)) throw std::runtime_error("receipt renderer: cannot measure the receipt");
  return HeightMm(m.px);
}

void HtmlToPdf::Print(double widthMm, double heightMm, const std::string& pdfPath) {
  WebKitPrintOperation* op = NewPrintOperation(view_, widthMm, heightMm, pdfPath);
  struct State {
    MainLoopWait wait;
    std::string error;
  } st;
  auto onFinished = +[](WebKitPrintOperation*, gpointer p) { static_cast<State*>(p)->wait.Done(); };
  auto onFailed = +[](WebKitPrintOperation*, GError* e, gpointer p) {
    auto* s = static_cast<State*>(p);
    s->error = e != nullptr && e->message != nullptr ? e->message : "print failed";
  };
  g_signal_connect(op, "finished", G_CALLBACK(onFinished), &st);
  g_signal_connect(op, "failed", G_CALLBACK(onFailed), &st);
  bool done;
  {
    FileBackendOnly fileOnly;
    webkit_print_operation_print(op);
    done = WaitUnlessProcessEnds(st.wait, timeouts_.printMs);
  }
  g_signal_handlers_disconnect_by_data(op, &st);
  g_object_unref(op);
  if (processEnded_) throw RendererProcessEnded();
  if (!done) {
    // The print still under way would go on writing to `pdfPath`; it goes with its view.
    ReplaceView();
    if (pageHeld_) throw PageProcessHeld();
    throw RenderTimedOut("receipt renderer: printing to PDF timed out");
  }
  if (!st.error.empty()) throw std::runtime_error("receipt renderer: " + st.error);
}

double HtmlToPdf::Render(const std::string& html, double widthMm, const std::string& pdfPath) {
  WaitForWarmUp();
  const std::string page = fonts_.Embed(html);
  RenewViewIfStale();
  try {
    return RenderOnce(page, widthMm, pdfPath);
  } catch (const RendererProcessEnded&) {
    // The web process ended under the receipt (it crashed, or was killed): once more in a new
    // one, so the receipt is not lost to it. When it was the page's, the receipt may be what
    // ended it: receipts keep away from the page's process for a while.
    if (inPageProcess_) {
      apartUntil_ =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.apartAfterCrashMs);
      LogWarning(kHtmlToPdfTag,
                 "the page's web process ended under a receipt; receipts are laid out in a process "
                 "of their own for " +
                     std::to_string(timeouts_.apartAfterCrashMs / 1000) + " s");
    }
    RenewViewIfStale();
    return RenderOnce(page, widthMm, pdfPath);
  }
}

bool HtmlToPdf::MayShare() const {
  return shared_.Given() && std::chrono::steady_clock::now() >= apartUntil_;
}

void HtmlToPdf::ReplaceView() {
  DropView();
  NewView();
}

bool HtmlToPdf::WaitUnlessProcessEnds(MainLoopWait& wait, unsigned timeoutMs) {
  pageHeld_ = false;
  if (processEnded_) return false;
  processWaiter_ = &wait;
  // In the page's process, a page that holds it (a call it waits on) would hold the step as long.
  struct HeldCheck {
    HtmlToPdf* self;
    MainLoopWait* wait;
  } check{this, &wait};
  guint heldTimer = 0;
  if (inPageProcess_ && shared_.held) {
    heldTimer = g_timeout_add(
        kHeldCheckMs,
        +[](gpointer p) -> gboolean {
          auto* c = static_cast<HeldCheck*>(p);
          if (!c->self->shared_.held()) return G_SOURCE_CONTINUE;
          c->self->pageHeld_ = true;
          c->wait->Stop();
          return G_SOURCE_CONTINUE;  // removed below, with the wait
        },
        &check);
  }
  bool done = wait.Run(timeoutMs);
  if (heldTimer != 0) g_source_remove(heldTimer);
  processWaiter_ = nullptr;
  if (done) pageHeld_ = false;
  return done && !processEnded_;
}

double HtmlToPdf::RenderOnce(const std::string& page, double widthMm, const std::string& pdfPath) {
  Load(page);
  ready_ = true;
  double heightMm = MeasureHeightMm(widthMm);
  if (heightMm > kMaxReceiptPaperMm) {
    LogError(kHtmlToPdfTag, "小票过长：需要 " + std::to_string(static_cast<long>(heightMm)) +
                                " 毫米纸，只打印前 " +
                                std::to_string(static_cast<long>(kMaxReceiptPaperMm)) + " 毫米");
    heightMm = kMaxReceiptPaperMm;
  }
  Print(widthMm, heightMm, pdfPath);
  if (!g_file_test(pdfPath.c_str(), G_FILE_TEST_IS_REGULAR)) {
    throw std::runtime_error("receipt renderer: no PDF was written");
  }
  return heightMm;
}

}  // namespace tavro
