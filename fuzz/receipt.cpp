// Receipt requests from the page: any text as the request of a sales or shift-handover receipt,
// with the real templates, filled and handed to an engine that records the printed HTML.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Logger.h"
#include "printing/Receipts.h"

namespace {

using namespace tavro;

class RecordingEngine : public ReportEngine {
 public:
  PrinterSet Printers() override { return {{"Receipts", "Office"}, "Receipts"}; }
  JobState PrintHtml(const std::string& html, int paperWidthMm, const std::string& printer,
                     const std::string&) override {
    if (html.empty() || paperWidthMm <= 0 || printer.empty()) __builtin_trap();
    ++printed;
    return JobState::Queued;
  }
  void Design(const DesignRequest&) override {}
  int printed = 0;
};

struct Setup {
  Setup() {
    namespace fs = std::filesystem;
    std::string dir = "/tmp/tavro-fuzz-receipt-" + std::to_string(getpid()) + "/";
    fs::create_directories(dir);
    for (const char* t : {"spxiaoshou.rmf", "spjiaoban.rmf"})
      fs::copy_file(std::string(TAVRO_SOURCE_DIR "/templates/") + t, dir + t,
                    fs::copy_options::overwrite_existing);
    folder = dir;
    auto logger = std::make_shared<Logger>(dir + "log/");
    logger->SetFilters(0);
    ResetGlobalLogger(logger);
  }
  RecordingEngine engine;
  ReportVariables vars;
  std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size == 0) return 0;
  // First byte: receipt kind (0, 1 or another) and the printer asked for.
  const std::optional<ReceiptKind> kind = ReceiptKindOf(data[0] % 3);
  const char* printers[] = {"", "Receipts", "Office", "Gone"};
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Receipts report(&setup->engine, setup->vars, setup->folder);
  int before = setup->engine.printed;
  if (kind) report.PrintReceipt(text, *kind, printers[(data[0] >> 2) % 4]);
  // A request of a known kind that is a JSON object is printed; anything else prints nothing.
  bool object = JsonParseObject(text).has_value();
  if (setup->engine.printed != before + (object && kind ? 1 : 0)) __builtin_trap();
  return 0;
}
