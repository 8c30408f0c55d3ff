// Frames as JSON, for the billing-server simulator and the support tool: the header fields, the
// frame sizes, the payload in hexadecimal, and the payload decoded by message id and direction.
// Text in the JSON is UTF-8; on the wire it is in the code page.
#pragma once

#include <string>
#include <string_view>

#include "base/Json.h"
#include "link/Frame.h"

namespace tavro {

enum class FrameDirection { FromStation, ToStation };

// Name of a message id ("MsgKeepAlive"...), "" when unknown.
std::string_view MsgName(uint32_t id);

// {"Msg_Id", "name", "MsgSize", "MsgBype", "FResult", "FResult1", "FResult2", "payloadHex",
//  "fields": {...}} where fields are, from the station: 6025 {"mac"}, 6026 {"account","wbid"},
// 6029 {"size"}, 6031 {"MessageId"}; to the station: 6031 {"notify"} (the notification text).
Json DescribeMessage(const FrameHeader& head, std::string_view payload, FrameDirection dir);

// A whole frame (length field included): DescribeMessage plus "frameLength" and "plainLength".
// Throws FrameError when the frame is broken.
Json DescribeFrame(std::string_view frame, std::string_view key, FrameDirection dir);

// Builds a frame from JSON: header fields by name (missing ones are 0), then the payload: the
// bytes of "payloadHex" when present, otherwise the items of the array "payload" in order, each
// string as a length-prefixed string in the code page and each integer as a signed 32-bit
// integer. Throws FrameError for anything else.
std::string EncodeFrameJson(const Json& spec, std::string_view key);

}  // namespace tavro
