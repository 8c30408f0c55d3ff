// The station's other parts that page functions pass their work on to: the billing-server link,
// the forwarding client and the receipts. The program wires them to the real parts; tests of the
// page functions alone give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace tavro {

class IStationServices {
 public:
  virtual ~IStationServices() = default;

  // JsLoginSaveAccWbid: the link keeps account (UTF-8) and wbid and sends the account login now
  // when connected and after every reconnect (TClientSocketThread::SendWbAcc). Any thread.
  virtual void SendWbAcc(const std::string& account, int32_t wbid) = 0;

  // JsGetHttpSend: forward the body (UTF-8; the client converts to the code page and enciphers)
  // to the goods service without blocking. `done` receives the deciphered reply (UTF-8, its zero
  // fill may remain), or "" on any failure, on `executor` (the page functions' own I/O thread,
  // where this is also called), exactly once, unless that thread is stopped first: a station
  // that is ending does not wait up to the client's 30 s time-out for a reply nobody will read.
  virtual void HttpForwardCipher(boost::asio::any_io_executor executor, const std::string& body,
                                 std::function<void(std::string)> done) = 0;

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
