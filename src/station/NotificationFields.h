// Bounds of the outside text a notification brings. They are applied where the notification is
// read, before any voice entry, alert text or stored copy is made of it, so that a field of
// megabytes costs no more than a normal one past that point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Json.h"

namespace tavro {

// Bytes kept of each field, as read.
constexpr size_t kNotifyAmountBytes = 32;       // "je"
constexpr size_t kNotifyOrderNoBytes = 64;      // "post_order_no"
constexpr size_t kNotifyTimeBytes = 32;         // "cTime"
constexpr size_t kNotifyMachineNameBytes = 64;  // "CpName"
// Bytes of the notification text kept (the store's copy, the alert's): past it only the fields the
// station reads are kept.
constexpr size_t kNotifyTextBytes = size_t{16} << 10;
// Bytes of a notification text written to the log.
constexpr size_t kLoggedNotifyBytes = size_t{256} << 10;

// Shown in an alert at most: the amount, and any other field.
constexpr size_t kAlertAmountBytes = 16;
constexpr size_t kAlertFieldBytes = 40;
// Characters of a machine name read aloud at most.
constexpr size_t kMachineNameSpokenChars = 8;

// Cuts the fields above to their bounds in place (a value that is not text becomes its JSON text,
// cut); returns how many were cut.
int CapNotificationFields(Json& notification);

// The text kept of a notification whose fields are within their bounds: its JSON text, or when
// that is longer than kNotifyTextBytes, the JSON text of the fields the station reads.
std::string KeptNotificationText(const Json& notification);

// A notification text as the log shows it: cut to kLoggedNotifyBytes, with the length it had.
std::string LoggedNotifyText(std::string_view text);

}  // namespace tavro
