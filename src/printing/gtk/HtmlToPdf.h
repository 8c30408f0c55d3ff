// Turns filled receipt HTML into a PDF of roll paper: the HTML is laid out in a receipt view
// (ReceiptView.h: no page scripts, no network, only the station's pictures) that sits in no window,
// its height is measured at the paper width, and it is printed through GTK's "Print to File"
// printer on paper exactly that wide and that long. One view is kept and reused, so only the first
// receipt of a process pays for starting WebKit (and the first after a page whose measurement never
// ended), and WarmUp() lets that happen in the background before the first receipt is asked for.
// When the web process ends (it crashed or was killed), the view is made anew; a receipt under way
// then is laid out once more in a new process. Given the page's web process (SharedWebProcess.h),
// the view lives there while that process is up, and in a process of its own while it is not; it
// is made anew in the page's whenever the page's process or document changed since. A step there
// gives way (PageProcessHeld) as soon as the page holds its process, and after the page's process
// ended under a receipt the view keeps away from it for RenderTimeouts::apartAfterCrashMs.
// The fonts the receipt names are first cut down to its characters (FontSubsetter), so the PDF
// carries only those glyphs. Main thread only; GTK must be initialised.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "printing/gtk/FontSubsetter.h"
#include "printing/gtk/SharedWebProcess.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPrintOperation WebKitPrintOperation;
typedef struct _GCancellable GCancellable;

namespace tavro {

class MainLoopWait;
class FileBackendOnly;

// How long a receipt's steps may take before Render gives up; shorter ones only in tests.
struct RenderTimeouts {
  unsigned loadMs = 10000;  // the load, and the wait for a warm-up under way
  unsigned measureMs = 10000;
  unsigned printMs = 20000;
  // After the page's web process ended under a receipt, receipts are laid out in a process of
  // their own this long: a template that crashes the engine must not take the page down again.
  unsigned apartAfterCrashMs = 30 * 60 * 1000;
};

// The longest receipt printed, in millimetres of paper; a page laid out longer is cut there.
inline constexpr double kMaxReceiptPaperMm = 5000;

// A step of a receipt took longer than its time-out.
struct RenderTimedOut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The page held its web process (SharedWebProcess::held) while a receipt was being laid out there.
struct PageProcessHeld : std::runtime_error {
  PageProcessHeld() : std::runtime_error("receipt renderer: the page holds its web process") {}
};

class HtmlToPdf {
 public:
  // Receipts' pictures come from the station's `folder` (with its trailing '/').
  explicit HtmlToPdf(std::string folder, RenderTimeouts timeouts = {},
                     SharedWebProcess shared = {});
  ~HtmlToPdf();
  HtmlToPdf(const HtmlToPdf&) = delete;
  HtmlToPdf& operator=(const HtmlToPdf&) = delete;

  // Renders `html` to the PDF file `pdfPath`, one page `widthMm` wide and as long as the content,
  // but never longer than kMaxReceiptPaperMm: what lies below is cut off (and logged). Returns
  // the page height in millimetres. Throws std::runtime_error when loading or printing fails,
  // RenderTimedOut when a step takes longer than its time-out, and PageProcessHeld when the page
  // holds its process meanwhile (checked every kHeldCheckMs); a step given up so leaves nothing
  // under way that could still write to `pdfPath`.
  double Render(const std::string& html, double widthMm, const std::string& pdfPath);

  // Starts the view's web process and prints `html` (or a page with nothing on it when `html` is
  // empty) once to a scratch PDF, as a receipt would be printed, without waiting for any of it;
  // returns at once. Nothing happens while the web process is ready already. Render() lets an
  // unfinished warm-up end first. When the web process ends (it crashed or was killed), the next
  // Render or WarmUp starts another.
  void WarmUp(const std::string& html);
  // Runs `script`, a script of the station's own, at the start of every page from now on (the
  // pages' own scripts never run). Tests use it to make a page that is slow to measure.
  void AddStationScript(std::string script);
  // True while the web process has a page laid out and has not ended since.
  bool Ready() const { return ready_; }
  // True while the view lives in the page's web process.
  bool InPageProcess() const { return inPageProcess_; }

 private:
  // Steps of the warm-up, each started when the one before has ended.
  enum class WarmStage { None, Loading, Measuring, Printing };
  // The warm-up's paper width: any will do.
  static constexpr double kWarmWidthMm = 58;
  // How often a step in the page's process looks whether the page holds it.
  static constexpr unsigned kHeldCheckMs = 50;

  void NewView();
  void DropView();
  // A view whose web process ended, or that is not where it should live now (in the page's
  // process while that is up), is replaced before it is used again.
  void RenewViewIfStale();
  // Runs `wait` until it is done, its time is up, the view's web process ends, or the page holds
  // it (false then; pageHeld_ says which).
  bool WaitUnlessProcessEnds(MainLoopWait& wait, unsigned timeoutMs);
  // Whether receipts may be laid out in the page's process now.
  bool MayShare() const;
  // Drops the view and makes another: nothing the old one had under way reaches the next receipt.
  void ReplaceView();
  double RenderOnce(const std::string& page, double widthMm, const std::string& pdfPath);
  void WarmMeasure();
  void WarmPrint(double heightMm);
  void WaitForWarmUp();
  void EndWarmUp(bool ready);
  void Load(const std::string& html);
  double MeasureHeightMm(double widthMm);
  void Print(double widthMm, double heightMm, const std::string& pdfPath);

  std::string folder_;
  RenderTimeouts timeouts_;
  SharedWebProcess shared_;
  bool inPageProcess_ = false;
  uint64_t viewGeneration_ = 0;  // the page's, when the view was made in its process
  bool pageHeld_ = false;        // the last wait ended because the page held its process
  std::chrono::steady_clock::time_point apartUntil_{};
  std::vector<std::string> stationScripts_;
  FontSubsetter fonts_;
  WebKitWebView* view_;
  bool ready_ = false;
  bool processEnded_ = false;              // the view's web process has ended
  MainLoopWait* processWaiter_ = nullptr;  // a step waiting that the process's end ends
  WarmStage warmStage_ = WarmStage::None;
  unsigned long warmHandler_ = 0;
  GCancellable* warmCancel_;
  WebKitPrintOperation* warmOp_ = nullptr;
  std::unique_ptr<FileBackendOnly> warmBackends_;
  std::string warmPdf_;
  MainLoopWait* warmWaiter_ = nullptr;  // a Render waiting for the warm-up to end
};

}  // namespace tavro
