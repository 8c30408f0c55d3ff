/*
 * Shortens over-long fields of a parsed notification in place, driven by a table of keys and byte
 * limits, and turns the result back into text. If that text is still too long, a smaller object is
 * built from a fixed set of keys. Capping must come first, because the rebuild copies the values
 * inside "Msg" uncut.
 */
#include "station/NotificationFields.h"

#include "base/Narrow.h"

namespace tavro {
namespace {

struct Field {
  bool inMsg;
  const char* key;
  size_t bytes;
};

constexpr Field kFields[] = {
    {false, "cTime", kNotifyTimeBytes},
    {true, "je", kNotifyAmountBytes},
    {true, "post_order_no", kNotifyOrderNoBytes},
    {true, "CpName", kNotifyMachineNameBytes},
};

// True only when the value was replaced; a missing key or a value within its limit stays
// untouched.
bool CapField(Json& owner, const char* key, size_t bytes) {
  auto it = owner.find(key);
  if (it == owner.end()) return false;
  Json& value = *it;
  if (value.is_string()) {
    // Bytes count, not characters: a "CpName" of 22 Chinese characters at three bytes each is 66,
    // over 64, and is cut.
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() <= bytes) return false;
    value = CutUtf8(text, bytes);
    return true;
  }
  if (value.is_object() || value.is_array()) {
    // Read as its JSON text anyway: kept as that text, cut.
    std::string text = JsonAsText(&value);
    // A short object keeps its type: {"a":1} is 7 bytes.
    if (text.size() <= bytes) return false;
    value = CutUtf8(text, bytes);
    return true;
  }
  return false;  // numbers, true, false and null read as a few characters
}

}  // namespace

int CapNotificationFields(Json& notification) {
  if (!notification.is_object()) return 0;
  int cut = 0;
  for (const Field& f : kFields) {
    if (!f.inMsg) {
      cut += CapField(notification, f.key, f.bytes) ? 1 : 0;
      continue;
    }
    // Without an object here only "cTime" can be cut.
    auto msg = notification.find("Msg");
    if (msg != notification.end() && msg->is_object())
      cut += CapField(*msg, f.key, f.bytes) ? 1 : 0;
  }
  return cut;
}

std::string KeptNotificationText(const Json& notification) {
  // Invalid UTF-8 is replaced, as a strict dump would throw.
  std::string text = notification.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= kNotifyTextBytes) return text;
  Json kept = Json::object();
  for (const char* key : {"Cmd", "MessageId", "cTime"}) {
    const Json* v = JsonMember(notification, key);
    // An id past the bound cannot be acknowledged as sent; it is kept, cut, to name the payment.
    if (v != nullptr)
      kept[key] = v->is_string() ? Json(CutUtf8(JsonAsText(v), kNotifyTextBytes / 2)) : *v;
  }
  if (const Json* msg = JsonMember(notification, "Msg"); msg != nullptr && msg->is_object()) {
    Json m = Json::object();
    for (const char* key : {"paytype", "je", "post_order_no", "CpName"}) {
      const Json* v = JsonMember(*msg, key);
      if (v != nullptr && !v->is_object() && !v->is_array()) m[key] = *v;
    }
    kept["Msg"] = std::move(m);
  }
  return kept.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string LoggedNotifyText(std::string_view text) {
  if (text.size() <= kLoggedNotifyBytes) return std::string(text);
  return CutUtf8(text, kLoggedNotifyBytes, "…(" + std::to_string(text.size()) + " bytes)");
}

}  // namespace tavro
