// Turns filled receipt HTML into a PDF of roll paper: the HTML is laid out in a WebKitWebView that
// sits in no window, its height is measured at the paper width, and it is printed through GTK's
// "Print to File" printer on paper exactly that wide and that long. One view is kept and reused,
// so only the first receipt of a process pays for starting WebKit. The fonts the receipt names
// are first cut down to its characters (TFontSubsetter), so the PDF carries only those glyphs.
// Main thread only; GTK must be initialised.
#pragma once

#include <string>

#include "printing/gtk/FontSubsetter.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

class THtmlToPdf {
 public:
  THtmlToPdf();
  ~THtmlToPdf();
  THtmlToPdf(const THtmlToPdf&) = delete;
  THtmlToPdf& operator=(const THtmlToPdf&) = delete;

  // Renders `html` (relative links resolve against `baseUri`) to the PDF file `pdfPath`, one page
  // `widthMm` wide and as long as the content. Returns the page height in millimetres. Throws
  // std::runtime_error when loading or printing fails or takes longer than its time-out.
  double Render(const std::string& html, const std::string& baseUri, double widthMm,
                const std::string& pdfPath);

 private:
  void Load(const std::string& html, const std::string& baseUri);
  double MeasureHeightMm(double widthMm);
  void Print(double widthMm, double heightMm, const std::string& pdfPath);

  TFontSubsetter fonts_;
  WebKitWebView* view_;
};

}  // namespace tavro
