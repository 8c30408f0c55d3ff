// tavro-tool print / printers: receipts and the printer list exactly as the station makes them.
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "Command.h"
#include "base/ExeFolder.h"
#include "base/Logger.h"
#include "printing/Receipts.h"
#include "printing/gtk/WebReportEngine.h"
#include "web/gtk/CpuDrawing.h"

namespace tavro::tool {
namespace {

int RunPrint(const Args& given) {
  // Receipts rendered as the station renders them: without the GPU, which spares loading the
  // graphics driver into this process (before any thread starts, as it changes the environment).
  DrawWithoutGpu();
  Args args = given;
  std::string kind = TakeOption(args, "--kind", "");
  std::string printer = TakeOption(args, "--printer", "");
  std::string folder = TakeOption(args, "--folder", ExeFolder());
  if (!args.empty()) throw UsageError("unexpected argument " + args.front());
  if (kind != "0" && kind != "1")
    throw UsageError("--kind must be 0 (sales) or 1 (shift handover)");
  if (folder.empty()) folder = ExeFolder();
  folder = WithTrailingSlash(std::filesystem::absolute(folder).string());
  std::string request = ReadStdin();
  if (!JsonParseObject(request)) {
    std::cerr << "tavro-tool print: the request on standard input is not a JSON object\n";
    return 1;
  }
  const char* name = kind == "0" ? kXiaoShouTemplate : kJiaoBanTemplate;
  if (!std::filesystem::is_regular_file(folder + name)) {
    // The station prints nothing then, silently; here the user is told.
    std::cerr << "tavro-tool print: no template " << folder << name << "\n";
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "tavro-tool print: needs a display (X11) for the receipt renderer\n";
    return 1;
  }
  RestoreGtkGlSetting();
  // The station writes why a receipt was not printed to its error log; the tool keeps that log
  // in a temporary folder and shows it.
  std::string logDir =
      (std::filesystem::temp_directory_path() / ("tavro-tool-print-" + std::to_string(getpid())))
          .string() +
      "/";
  auto logger = std::make_shared<Logger>(logDir);
  ResetGlobalLogger(logger);
  WebReportEngine engine(folder);
  ReportVariables vars;
  Receipts report(&engine, vars, folder);
  const std::optional<ReceiptKind> receiptKind = ReceiptKindOf(std::stoi(kind));
  if (receiptKind) report.PrintReceipt(request, *receiptKind, printer);
  logger->FlushAll();
  std::string errors;
  {
    std::ifstream in(logger->FileNameFor(LogType::Error, std::chrono::system_clock::now()));
    errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ResetGlobalLogger(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(logDir, ec);
  if (engine.LastJobId() == 0) {
    std::cerr << "tavro-tool print: nothing was printed\n" << errors;
    return 1;
  }
  std::cout << "job " << engine.LastJobId() << "\n";
  return 0;
}

int RunPrinters(const Args& args) {
  if (!args.empty()) throw UsageError("unexpected argument " + args.front());
  WebReportEngine engine(ExeFolder());
  ReportVariables vars;
  Receipts report(&engine, vars, ExeFolder());
  std::cout << report.PrinterNamesJson() << "\n";
  return 0;
}

const Register regPrint("print", "print --kind 0|1 [--printer NAME] [--folder DIR] < request.json",
                        &RunPrint);
const Register regPrinters("printers", "printers", &RunPrinters);

}  // namespace
}  // namespace tavro::tool
