// The station's other parts that page functions pass their work on to: the billing-server link,
// the forwarding client and the receipts. The program wires them to the real parts; tests of the
// page functions alone give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/ReceiptKind.h"

namespace tavro {

class StationServices {
 public:
  virtual ~StationServices() = default;

  // The page's account login (JsLoginSaveAccWbid), on the main thread: the station keeps account
  // (UTF-8) and wbid, and the link sends the account login now when connected and after every
  // reconnect.
  virtual void LogInAccount(const std::string& account, int32_t wbid) = 0;

  // JsGetHttpSend: forward the body (UTF-8; the client converts to the code page and enciphers)
  // to the goods service without blocking. `done` receives the deciphered reply (UTF-8, its zero
  // fill may remain), or "" on any failure, on `executor` (the page functions' own I/O thread,
  // where this is also called), exactly once, unless that thread is stopped first: a station
  // that is ending does not wait up to the client's 30 s time-out for a reply nobody will read.
  virtual void ForwardToGoodsService(boost::asio::any_io_executor executor, const std::string& body,
                                     std::function<void(std::string)> done) = 0;

  // Receipts, on the main thread; they may run nested main loops (printing, the modal designer).
  // Queues a receipt from the request text as the page sent it (a text that is not a JSON object
  // prints nothing), of the kind, for the named printer; it prints from the main loop once the
  // call has returned. No failure leaves the call.
  virtual void PrintReceipt(std::string_view request, ReceiptKind kind,
                            const std::string& printer) = 0;
  // The JSON array text of the installed printers.
  virtual std::string PrinterNamesJson() = 0;
  // The modal designer on the kind's template with sample data; returns when it closes.
  virtual void EditReceiptTemplate(ReceiptKind kind) = 0;
};

}  // namespace tavro
