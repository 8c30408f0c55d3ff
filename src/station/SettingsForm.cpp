/*
 * Reads the station's editable settings out of two INI files and the receipt templates, checks
 * what was typed, and writes back only what changed. The check functions return nothing for a good
 * value, else the message to show. SaveSettingsValues compares the wanted values with those
 * ReadSettingsValues gave earlier, runs the checks on the differences, and starts writing once
 * none of them has a problem. No state is kept between calls.
 */
#include "station/SettingsForm.h"

#include <cctype>

#include "base/IniFile.h"
#include "base/PageOrigins.h"
#include "base/StationConfig.h"
#include "printing/Receipts.h"
#include "printing/ReportTemplate.h"

namespace tavro {

namespace {

// A tab or line break counts as a control character here. Bytes of 0x80 and above pass, so
// non-ASCII text is left to the later checks.
bool HasControlOrBlank(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || c == ' ') return true;
  return false;
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  // The unsigned char matters: std::isdigit is undefined for the negative values a plain char can
  // hold.
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

// Picks the rule by the characters: only digits and dots means IPv4, anything else a host name. So
// "192.168.1" fails for having three parts, while "192.168.1.x" is judged as a name and passes.
std::optional<std::string> CheckHostName(const std::string& host) {
  if (host.empty()) return "请填写地址（IP 地址或主机名）";
  if (host.size() > 253) return "地址太长（最多 253 个字符）";
  // Dotted digits are an IPv4 address and must be a whole, valid one.
  bool numeric = true;
  for (unsigned char c : host)
    if (!std::isdigit(c) && c != '.') numeric = false;
  if (numeric) {
    int parts = 0;
    size_t pos = 0;
    for (;;) {
      size_t dot = host.find('.', pos);
      // At the last part `dot` is npos; the count is then huge and substr stops at the end of the
      // string.
      std::string_view part = std::string_view(host).substr(pos, dot - pos);
      // The length is tested before std::stoi, which would throw on a number too large for int. An
      // empty part, as in "1..2", already fails IsDigits.
      if (!IsDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255)
        return "IP 地址不正确：应为四组 0–255 的数字，如 192.168.1.10";
      ++parts;
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
    if (parts != 4) return "IP 地址不正确：应为四组 0–255 的数字，如 192.168.1.10";
    return std::nullopt;
  }
  // A host name: labels of letters, digits and "-", not starting or ending with "-".
  size_t pos = 0;
  for (;;) {
    size_t dot = host.find('.', pos);
    std::string_view label = std::string_view(host).substr(pos, dot - pos);
    if (label.empty() || label.size() > 63) return "主机名不正确：不能有空的部分（如 “..”）";
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-') return "主机名中只能有字母、数字、“-” 和 “.”";
    if (label.front() == '-' || label.back() == '-')
      return "主机名不正确：各部分不能以 “-” 开头或结尾";
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return std::nullopt;
}

}  // namespace

// Strips blanks and tabs at the ends only; a line break stays and is refused by HasControlOrBlank.
std::string TrimValue(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

std::optional<std::string> CheckBillingAddress(std::string_view text) {
  const std::string value = TrimValue(text);
  if (value.empty()) return "请填写计费服务器的地址（IP 地址或主机名）";
  if (HasControlOrBlank(value)) return "地址中不能有空格或控制字符";
  const std::string host = MsgUrlHost(value);
  if (host.empty()) return "请在 http:// 后填写计费服务器的地址";
  if (host.find("://") != std::string::npos) return "只能填写地址本身，不要带 https:// 等前缀";
  if (host.find('/') != std::string::npos) return "只能填写地址本身，不要带路径（/…）";
  if (host.find(':') != std::string::npos) return "不要填写端口：计费服务器的端口固定为 8885";
  return CheckHostName(host);
}

std::optional<std::string> CheckPageAddress(std::string_view text) {
  const std::string value = TrimValue(text);
  if (value.empty()) return "请填写收银页面的地址，如 http://192.168.1.10/bar";
  if (HasControlOrBlank(value)) return "地址中不能有空格或控制字符";
  // The INI rules return at most this much of a value: a longer one would load cut off.
  if (value.size() > kIniMaxValueChars) return "地址太长（最多 2047 个字符）";
  const std::string url = PageAddressUrl(value);
  const std::string origin = OriginOf(url);
  if (origin.empty()) return "地址不正确：应以 http://、https:// 或 file:// 开头，或是主机名";
  if (origin.starts_with("file:")) return std::nullopt;
  // The host (and port) must be one that can exist: a browser would only fail on it later.
  std::string host = origin.substr(origin.find("://") + 3);
  if (host.starts_with("[")) return std::nullopt;  // an IPv6 address, checked by the browser
  // With the port cut off, CheckHostName sees the bare host, where a colon would be refused.
  // "host:8080" is checked as port 8080 and host "host"; port 0 and 65536 are both refused.
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (!IsDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
      return "端口不正确：应为 1–65535 之间的数字";
    host.resize(colon);
  }
  if (auto problem = CheckHostName(host)) return "页面地址中的" + *problem;
  return std::nullopt;
}

// An empty name means no printer is chosen and is accepted. Otherwise the name must match an
// installed one exactly, including case.
std::optional<std::string> CheckPrinter(const std::string& name,
                                        const std::vector<std::string>& installed) {
  if (name.empty()) return std::nullopt;
  for (const std::string& p : installed)
    if (p == name) return std::nullopt;
  return "打印机“" + name + "”现在没有安装";
}

// Each value has its own try, so one unreadable file does not cost the others their stored values.
SettingsValues ReadSettingsValues(const std::string& folder) {
  SettingsValues v;
  // A file that cannot be read shows what the station uses then: the default.
  try {
    v.msgUrl = ReadIniString(ConfigPath(folder, kCofinIni), "msg", "msgurl", "127.0.0.1");
  } catch (const std::exception&) {
    v.msgUrl = "127.0.0.1";
  }
  try {
    v.httpUrl =
        ReadIniString(ConfigPath(folder, kSetConfigIni), "con", "httpurl", kDefaultPageAddress);
  } catch (const std::exception&) {
    v.httpUrl = "127.0.0.1";
  }
  try {
    v.alertCorner = AlertCornerFromValue(ReadIniString(ConfigPath(folder, kSetConfigIni), "station",
                                                       "alertcorner", ""))
                        .value_or(kDefaultAlertCorner);
  } catch (const std::exception&) {
    v.alertCorner = kDefaultAlertCorner;
  }
  for (ReceiptKind kind : kReceiptKinds) {
    std::string& printer = v.printer[IndexOf(kind)];
    try {
      // The folder and the template name are joined with nothing between them, so the separator
      // must already be in one of them.
      printer = ReportTemplate::Load(folder + ReceiptTemplateName(kind)).Printer();
    } catch (const std::exception&) {
      printer.clear();
    }
  }
  return v;
}

SaveResult SaveSettingsValues(const std::string& folder, const SettingsValues& current,
                              const SettingsValues& wanted,
                              const std::vector<std::string>& installed) {
  SaveResult r;
  const std::string msgUrl = TrimValue(wanted.msgUrl), httpUrl = TrimValue(wanted.httpUrl);
  // Only a changed value is checked: an old address that breaks the rules, or a printer since
  // removed, does not block saving something else. Blanks at the ends do not count as a change.
  if (msgUrl != TrimValue(current.msgUrl)) r.errors.msgUrl = CheckBillingAddress(msgUrl);
  if (httpUrl != TrimValue(current.httpUrl)) r.errors.httpUrl = CheckPageAddress(httpUrl);
  for (int kind : {0, 1}) {
    if (wanted.printer[kind] != current.printer[kind])
      r.errors.printer[kind] = CheckPrinter(wanted.printer[kind], installed);
  }
  // Nothing has been written up to here, so a refused value leaves every file as it was.
  if (r.errors.Any()) return r;

  // Declared outside the try so that the catch can name the file being worked on.
  std::string file;
  try {
    // The same writes as the page's JsWriteIni and JsWriteSetConfigIni.
    if (msgUrl != TrimValue(current.msgUrl)) {
      file = ConfigPath(folder, kCofinIni);
      WriteIniString(file, "msg", "msgurl", msgUrl);
      r.msgUrlChanged = true;
    }
    if (httpUrl != TrimValue(current.httpUrl)) {
      file = ConfigPath(folder, kSetConfigIni);
      WriteIniString(file, "con", "httpurl", httpUrl);
      r.httpUrlChanged = true;
    }
    for (ReceiptKind kind : kReceiptKinds) {
      const std::string& printer = wanted.printer[IndexOf(kind)];
      // A template that could not be read was shown with an empty printer; left empty, it compares
      // equal here and its file is not touched.
      if (printer == current.printer[IndexOf(kind)]) continue;
      file = folder + ReceiptTemplateName(kind);
      // The template is loaded again and saved whole, so its other contents come from the file as
      // it is now, not from when the form was filled.
      ReportTemplate tpl = ReportTemplate::Load(file);
      tpl.SetPrinter(printer);
      tpl.Save(file);
      r.printerChanged = true;
    }
    if (wanted.alertCorner != current.alertCorner) {
      file = ConfigPath(folder, kSetConfigIni);
      WriteIniString(file, "station", "alertcorner", AlertCornerValue(wanted.alertCorner));
      r.alertCornerChanged = true;
    }
  } catch (const std::exception& e) {
    // The first failure ends the writing, and earlier writes stay. Each flag is set only after its
    // write returned, so the flags still tell the caller which settings took effect.
    r.errors.write = "无法保存到 " + file + "：" + e.what();
  }
  return r;
}

}  // namespace tavro
