// The station's other parts that page functions pass their work on to: the billing-server link,
// the forwarding client and the receipts. The program wires them to the real parts; tests of the
// page functions alone give their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro {

class IStationServices {
 public:
  virtual ~IStationServices() = default;

  // JsLoginSaveAccWbid: the link keeps account (UTF-8) and wbid and sends the account login now
  // when connected and after every reconnect (TClientSocketThread::SendWbAcc). Any thread.
  virtual void SendWbAcc(const std::string& account, int32_t wbid) = 0;

  // JsGetHttpSend: forward the body (UTF-8; the client converts to the code page and enciphers)
  // to the goods service and return the deciphered reply (UTF-8, its zero fill may remain), or
  // "" on any failure. Blocks up to the client's 30 s time-out. Called on a worker thread of the
  // page functions, never the main thread, so it must be safe to call from any thread.
  virtual std::string HttpForwardCipher(const std::string& body) = 0;

  // Receipts, on the main thread; they may run nested main loops (printing, the modal designer).
  // JsPrintReport: the request text as the page sent it (a text that is not a JSON object prints
  // nothing), the receipt kind and the printer name; no failure leaves the call.
  virtual void JsPrintReport(std::string_view request, int32_t kind,
                             const std::string& printer) = 0;
  // JsGetPrintNames: the JSON array text of the installed printers.
  virtual std::string JsGetPrintNames() = 0;
  // JsEditXiaoShouReport, JsEditJiaoBanReport: the modal designer on the template with sample
  // data; return when it closes.
  virtual void JsEditXiaoShouReport() = 0;
  virtual void JsEditJiaoBanReport() = 0;
};

}  // namespace tavro
