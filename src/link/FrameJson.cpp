/*
 * Translates between enciphered frames and JSON. DescribeFrame checks the length, deciphers the
 * body, splits off the header and lets DescribeMessage render both parts; EncodeFrameJson goes the
 * other way, gathering header and payload from JSON and passing them to BuildFrame. Both
 * directions rest on the stream helpers of Frame.h, so strings and integers have the same layout
 * here as on the link. Input that cannot be converted is reported by throwing FrameError.
 */
#include "link/FrameJson.h"

#include <limits>

#include "base/Aes.h"
#include "base/Narrow.h"

namespace tavro {

std::string_view MsgName(uint32_t id) {
  switch (id) {
    case MsgKeepAlive:
      return "MsgKeepAlive";
    case MsgStationLogin:
      return "MsgStationLogin";
    case MsgAccountLogin:
      return "MsgAccountLogin";
    case MsgTestFile:
      return "MsgTestFile";
    case MsgNotify:
      return "MsgNotify";
  }
  return "";
}

Json DescribeMessage(const FrameHeader& head, std::string_view payload, FrameDirection dir) {
  Json j = Json::object();
  j["Msg_Id"] = head.Msg_Id;
  j["name"] = std::string(MsgName(head.Msg_Id));
  j["MsgSize"] = head.MsgSize;
  j["MsgBype"] = head.MsgBype;
  j["FResult"] = head.FResult;
  j["FResult1"] = head.FResult1;
  j["FResult2"] = head.FResult2;
  // The raw payload is given in full, so nothing is lost when the decoding below finds no field or
  // only part of one.
  j["payloadHex"] = BytesToHex(payload);
  Json fields = Json::object();
  MemoryStream s{std::string(payload)};
  std::string text;
  if (dir == FrameDirection::FromStation) {
    switch (head.Msg_Id) {
      case MsgStationLogin:
        // A field is left out when its bytes are missing. A string whose count exceeds the payload
        // is still shown, cut to the bytes present.
        if (ReadStreamStr(s, text)) fields["mac"] = NarrowToUtf8(text);
        break;
      case MsgAccountLogin: {
        int32_t wbid = 0;
        if (ReadStreamStr(s, text)) fields["account"] = NarrowToUtf8(text);
        // Must follow the account, as both reads move the same position. An account count larger
        // than the payload uses up all the bytes, and then no wbid is shown.
        if (ReadStreamInt(s, wbid)) fields["wbid"] = wbid;
        break;
      }
      case MsgTestFile:
        fields["size"] = payload.size();
        break;
      case MsgNotify:
        if (ReadStreamStr(s, text)) fields["MessageId"] = NarrowToUtf8(text);
        break;
      default:
        break;
    }
  } else if (head.Msg_Id == MsgNotify) {
    if (ReadStreamStr(s, text)) fields["notify"] = NarrowToUtf8(text);
  }
  j["fields"] = std::move(fields);
  return j;
}

Json DescribeFrame(std::string_view frame, std::string_view key, FrameDirection dir) {
  if (frame.size() < 4) throw FrameError("frame shorter than its length field");
  uint32_t length = FrameLengthOf(frame.data());
  // The input must be exactly one frame: trailing bytes are refused just like missing ones.
  if (length != frame.size()) throw FrameError("frame length field does not match the frame");
  if (!FrameLengthAcceptable(length)) throw FrameError("frame length out of range");
  std::string plain;
  if (!DecodeFrameBody(frame.substr(4), key, plain)) throw FrameError("frame does not decipher");
  Json j = Json::object();
  j["frameLength"] = length;
  j["plainLength"] = plain.size();
  // HeadOf and the substr cannot fail here, because DecodeFrameBody accepts only a plaintext of at
  // least 24 bytes.
  j.update(DescribeMessage(HeadOf(plain), std::string_view(plain).substr(kHeadSize), dir));
  return j;
}

namespace {

int32_t Int32Field(const Json& spec, const char* name) {
  const Json* v = JsonMember(spec, name);
  if (v == nullptr) return 0;
  if (!v->is_number_integer()) throw FrameError(std::string(name) + " must be an integer");
  auto x = v->get<int64_t>();
  // Msg_Id is unsigned on the wire; accept either reading of the 32 bits.
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<uint32_t>::max()) {
    throw FrameError(std::string(name) + " does not fit in 32 bits");
  }
  // Going through uint32_t keeps the 32 bits: 4294967295 and -1 both become -1.
  return static_cast<int32_t>(static_cast<uint32_t>(x));
}

}  // namespace

std::string EncodeFrameJson(const Json& spec, std::string_view key) {
  if (!spec.is_object()) throw FrameError("a frame is a JSON object");
  FrameHeader h;
  h.Msg_Id = static_cast<uint32_t>(Int32Field(spec, "Msg_Id"));
  h.MsgSize = Int32Field(spec, "MsgSize");
  h.MsgBype = Int32Field(spec, "MsgBype");
  h.FResult = Int32Field(spec, "FResult");
  h.FResult1 = Int32Field(spec, "FResult1");
  h.FResult2 = Int32Field(spec, "FResult2");
  std::string payload;
  if (const Json* hex = JsonMember(spec, "payloadHex")) {
    if (!hex->is_string()) throw FrameError("payloadHex must be a string");
    auto text = hex->get<std::string>();
    payload = HexToBytes(text);
    // Two digits make one byte, so an odd number of digits can never pass this test.
    if (payload.size() * 2 != text.size()) throw FrameError("payloadHex is not hexadecimal");
  } else if (const Json* items = JsonMember(spec, "payload")) {
    if (!items->is_array()) throw FrameError("payload must be an array");
    for (const Json& item : *items) {
      if (item.is_string()) {
        // Converted before it is written, so the length prefix counts code-page bytes, not UTF-8
        // bytes. The items "abc" and 7 make 4 + 3 + 4 = 11 payload bytes, hence a 35-byte
        // plaintext and a 60-byte frame.
        WriteStreamStr(payload, Utf8ToNarrow(item.get<std::string>()));
      } else if (item.is_number_integer()) {
        auto x = item.get<int64_t>();
        // Stricter than the header fields: only the signed range is taken, so 4294967295 is
        // refused here.
        if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
          throw FrameError("payload integer does not fit in 32 bits");
        }
        WriteStreamInt(payload, static_cast<int32_t>(x));
      } else {
        throw FrameError("payload items are strings or integers");
      }
    }
  }
  // Without either payload key the frame holds the header alone and is 44 bytes long.
  return BuildFrame(h, payload, key);
}

}  // namespace tavro
