#include "printing/gtk/WebReportEngine.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "base/Log.h"
#include "printing/gtk/CupsPrinters.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/ReportDesigner.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kPrepareTag = "Prepare";
constexpr std::string_view kWebReportEngineTag = "TWebReportEngine";
namespace {

// A temporary PDF file, removed when done with.
class TempPdf {
 public:
  TempPdf() {
    GError* err = nullptr;
    gchar* name = nullptr;
    // Creates the file and opens it; only the name is kept, because the renderer is given a path.
    int fd = g_file_open_tmp("tavro-receipt-XXXXXX.pdf", &name, &err);
    if (fd < 0) {
      std::string why = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      throw std::runtime_error("cannot create a temporary file: " + why);
    }
    ::close(fd);
    path_ = name;
    g_free(name);
  }
  ~TempPdf() { g_unlink(path_.c_str()); }
  TempPdf(const TempPdf&) = delete;
  TempPdf& operator=(const TempPdf&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

WebReportEngine::WebReportEngine(std::string folder, SharedWebProcess pageProcess,
                                 RenderTimeouts timeouts)
    : folder_(std::move(folder)), pageProcess_(std::move(pageProcess)), timeouts_(timeouts) {}

WebReportEngine::~WebReportEngine() {
  // The queued callback holds a bare pointer to this engine, so it must not outlive it.
  if (prepareSource_ != 0) g_source_remove(prepareSource_);
}

PrinterSet WebReportEngine::Printers() {
  return CupsPrinters();
}

JobState WebReportEngine::PrintHtml(const std::string& html, int paperWidthMm,
                                    const std::string& printer, const std::string& title) {
  // Rendering runs the main loop while it waits, so a button could start another receipt (or
  // the designer's test print) meanwhile; the one view cannot serve both.
  if (printing_) throw std::runtime_error("another receipt is being printed");
  printing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{printing_};
  TempPdf pdf, spare;
  const Rendered rendered = Render(html, paperWidthMm, pdf.Path(), spare.Path());
  const CupsJob job =
      CupsSendPdf(printer, rendered.pdfPath, title, paperWidthMm, rendered.heightMm);
  lastJob_ = job.id;
  return job.held ? JobState::Held : JobState::Queued;
}

HtmlToPdf& WebReportEngine::RendererForNow() {
  if (!renderer_) renderer_ = std::make_unique<HtmlToPdf>(folder_, timeouts_, pageProcess_);
  if (pageProcess_.Given() && pageProcess_.held && pageProcess_.held()) {
    if (!isolated_) isolated_ = std::make_unique<HtmlToPdf>(folder_, timeouts_);
    return *isolated_;
  }
  return *renderer_;
}

WebReportEngine::Rendered WebReportEngine::Render(const std::string& html, int paperWidthMm,
                                                  const std::string& pdfPath,
                                                  const std::string& sparePdfPath) {
  HtmlToPdf& renderer = RendererForNow();
  if (&renderer == isolated_.get())
    return {isolated_->Render(html, paperWidthMm, pdfPath), pdfPath};
  std::string why;
  try {
    const double heightMm = renderer.Render(html, paperWidthMm, pdfPath);
    isolated_.reset();  // its web process is not needed any more
    return {heightMm, pdfPath};
  } catch (const PageProcessHeld& e) {
    why = e.what();  // the page began to wait on the station meanwhile
  } catch (const RenderTimedOut& e) {
    if (!renderer.InPageProcess()) throw;
    why = e.what();  // a long script of the page's own held its process
  }
  LogWarning(kWebReportEngineTag,
             why + " in the page's web process; the receipt is laid out in its own");
  if (!isolated_) isolated_ = std::make_unique<HtmlToPdf>(folder_, timeouts_);
  // A file of its own: nothing the first try left under way can write into it.
  return {isolated_->Render(html, paperWidthMm, sparePdfPath), sparePdfPath};
}

bool WebReportEngine::RendererInPageProcess() const {
  return renderer_ && renderer_->InPageProcess();
}

void WebReportEngine::ShowError(const std::string& message) {
  // The message goes through "%s", so a percent sign in it is not read as a format.
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), "吧台商品销售");
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}

void WebReportEngine::Prepare(const std::string& html) {
  if (prepareSource_ != 0 || (renderer_ && renderer_->Ready())) return;
  prepareHtml_ = html;
  // After whatever the main loop has to do now (the page has just loaded and draws).
  prepareSource_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer p) -> gboolean {
        auto* self = static_cast<WebReportEngine*>(p);
        self->prepareSource_ = 0;
        if (self->printing_) return G_SOURCE_REMOVE;  // the receipt under way starts it
        try {
          if (!self->renderer_)
            self->renderer_ =
                std::make_unique<HtmlToPdf>(self->folder_, self->timeouts_, self->pageProcess_);
          self->renderer_->WarmUp(self->prepareHtml_);
        } catch (const std::exception& e) {
          LogError(kPrepareTag, e.what());
        }
        self->prepareHtml_.clear();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool WebReportEngine::RendererReady() const {
  return renderer_ && renderer_->Ready();
}

void WebReportEngine::Design(const DesignRequest& request) {
  ReportDesigner designer(request, *this);
  ReportDesigner* const outer = std::exchange(designer_, &designer);
  try {
    designer.Run();
  } catch (...) {
    designer_ = outer;
    throw;
  }
  designer_ = outer;
}

}  // namespace tavro
