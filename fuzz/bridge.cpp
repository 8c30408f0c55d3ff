// The page bridge's envelopes: any prompt text from the page, read with this run's head, and the
// arguments of a call read the way the page's engine reads them (for a function of the table, by
// its argument kinds, as its handler reads them); answers are valid ASCII JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/PageBridgeProtocol.h"
#include "web/PageFunctionTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  static const std::string head = BridgeHead("0123456789abcdef0123456789abcdef");
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Half the inputs carry the head, so the envelope reader gets the rest.
  std::string message =
      size > 0 && data[0] & 1 ? head + std::string(raw.substr(1)) : std::string(raw);
  BridgeRequest r = ParseBridgeRequest(message, head);
  if (message.rfind(head, 0) != 0 && r.kind != BridgeRequest::Kind::NotOurs) __builtin_trap();
  if (r.kind == BridgeRequest::Kind::Call) {
    if (!r.call.args.is_array()) __builtin_trap();
    for (size_t i = 0; i <= r.call.args.size(); ++i) {
      std::string text = PageArgText(r.call.args, i);
      PageArgInt(r.call.args, i);
      std::string answer = BridgeAnswer(PageValue::Text(text));
      for (char c : answer)
        if (static_cast<unsigned char>(c) > 0x7f) __builtin_trap();
      if (!JsonParseObject(answer)) __builtin_trap();
    }
    JsStringToNumber(r.call.name);
    if (const PageFunctionInfo* f = FindPageFunction(PageFunctionTable(), r.call.name)) {
      for (size_t i = 0; i < f->argKinds.size(); ++i) {
        if (f->argKinds[i] == 'i')
          PageArgInt(r.call.args, i);
        else
          PageArgText(r.call.args, i);
      }
    }
  }
  if (r.kind == BridgeRequest::Kind::Broken && !JsonParseObject(BridgeErrorAnswer(r.error)))
    __builtin_trap();
  return 0;
}
