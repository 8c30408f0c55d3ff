/*
 * Gathers the station's settings from three INI files into one StationSettings value. Each file
 * gets its own SettingsReader, which turns the first read error into an entry in the shared
 * problems list and from then on answers with the fallbacks. LoadStationSettings converts,
 * combines and limits the raw values, and one corner table serves both directions between
 * AlertCorner and its INI text.
 */
#include "base/StationSettings.h"

#include "base/IniFile.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"

#include <utility>

namespace tavro {

namespace {

// Reads one file's entries; a file that cannot be read gives every default, once noted.
class SettingsReader {
 public:
  // Keeps a reference to `problems` and the bare `name` pointer, so both must outlive the reader.
  SettingsReader(std::string path, const char* name, std::vector<std::string>& problems)
      : path_(std::move(path)), name_(name), problems_(problems) {}
  std::string Text(const char* section, const char* key, const std::string& fallback) {
    return Read(fallback, [&] { return ReadIniString(path_, section, key, fallback); });
  }
  int32_t Integer(const char* section, const char* key, int32_t fallback) {
    return Read(fallback, [&] { return ReadIniInteger(path_, section, key, fallback); });
  }

 private:
  template <typename T, typename F>
  T Read(const T& fallback, F read) {
    // Values read before a failure stay as read. If the first read of keys.ini (frame) throws, one
    // problem is noted, and store, forward and page get their defaults without another try.
    if (failed_) return fallback;
    try {
      return read();
    } catch (const std::exception& e) {
      Failed(e);
      return fallback;
    }
  }
  void Failed(const std::exception& e) {
    failed_ = true;
    problems_.push_back(std::string(name_) + ": " + e.what());
  }
  std::string path_;
  const char* name_;
  std::vector<std::string>& problems_;
  bool failed_ = false;
};

// The first entry is also what AlertCornerValue returns for a corner not listed here.
constexpr std::pair<AlertCorner, const char*> kCornerValues[] = {
    {AlertCorner::BottomRight, "bottomright"},
    {AlertCorner::BottomLeft, "bottomleft"},
    {AlertCorner::TopRight, "topright"},
    {AlertCorner::TopLeft, "topleft"},
};

}  // namespace

const char* AlertCornerValue(AlertCorner corner) {
  for (const auto& [c, value] : kCornerValues)
    if (c == corner) return value;
  return kCornerValues[0].second;
}

std::optional<AlertCorner> AlertCornerFromValue(std::string_view value) {
  // The match is exact, case included: "TopLeft" gives nothing, and the loader then takes
  // kDefaultAlertCorner.
  for (const auto& [c, text] : kCornerValues)
    if (value == text) return c;
  return std::nullopt;
}

StationSettings LoadStationSettings(const std::string& folder) {
  StationSettings s;
  SettingsReader setConfig(folder + kSetConfigIni, kSetConfigIni, s.problems);
  SettingsReader cofin(folder + kCofinIni, kCofinIni, s.problems);
  SettingsReader keys(folder + kKeysIni, kKeysIni, s.problems);
  s.billingHost = MsgUrlHost(cofin.Text("msg", "msgurl", kDefaultBillingHost));
  // The keys shared with peers are their bytes in the code page, as the peers hold them: a key
  // with Chinese characters enciphers as it does there. (The store's password is the station's
  // alone and stays as ever, so existing stores open.)
  s.frameKey = Utf8ToNarrow(keys.Text("keys", "frame", kDefaultFrameKey));
  s.storePath = folder + kStoreFile;
  s.storePassword = keys.Text("keys", "store", kDefaultStorePassword);
  s.webBind = setConfig.Text("web", "bind", kDefaultWebBind);
  s.webPort = setConfig.Integer("web", "port", kDefaultWebPort);
  s.goodsHost = setConfig.Text("con", "jfserverip", "");
  s.forwardKey = Utf8ToNarrow(keys.Text("keys", "forward", kDefaultForwardKey));
  s.pageAddress = setConfig.Text("con", "httpurl", kDefaultPageAddress);
  // Needs pageAddress from the line above, since the page's own origin is derived from it.
  s.pageOrigins = PageOrigins::ForPage(s.pageAddress, setConfig.Text("con", "origins", ""));
  s.pageKey = Utf8ToNarrow(keys.Text("keys", "page", kDefaultPageKey));
  s.devTools = setConfig.Integer("con", "devtools", 0) != 0;
  s.logKeepDays = setConfig.Integer("log", "keepdays", s.logKeepDays);
  // A negative count is treated as 0, which keeps all files: -5 becomes 0.
  if (s.logKeepDays < 0) s.logKeepDays = 0;
  s.alertCorner = AlertCornerFromValue(setConfig.Text("station", "alertcorner", ""))
                      .value_or(kDefaultAlertCorner);
  return s;
}

}  // namespace tavro
