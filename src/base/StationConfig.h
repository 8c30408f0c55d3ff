// The INI files beside the executable, their names and the defaults of their settings. The settings
// themselves are read in one go into StationSettings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro {

constexpr const char* kSetConfigIni = "SetConfig.ini";
constexpr const char* kCofinIni = "cofin.ini";
// Keys and passwords shared with peers. Kept apart from the two files above, which the page may
// read and write; the café may restrict this one to the station's account.
constexpr const char* kKeysIni = "keys.ini";
// The message-id store, beside the INI files.
constexpr const char* kStoreFile = "Buff.dat";

// The defaults of the settings; the keys are the values every peer uses today.
constexpr const char* kDefaultBillingHost = "127.0.0.1";
constexpr const char* kDefaultPageAddress = "127.0.0.1";
constexpr const char* kDefaultWebBind = "127.0.0.1";
constexpr int32_t kDefaultWebPort = 8001;
constexpr const char* kDefaultFrameKey = "k3!Tz#9(pQ)w%x7v";
constexpr const char* kDefaultPageKey = "73514gate";
constexpr const char* kDefaultForwardKey = "m!2Rt{}q_+=u9Kd";
constexpr const char* kDefaultStorePassword = "58kjm]{}!7tw";

// Said in the log at start and in the settings dialog while the frame key is the default one,
// which is public: anyone on the network path could then read and change payments on the link.
constexpr const char* kDefaultFrameKeyWarning =
    "计费链路仍使用公开的默认密钥（keys.ini [keys] frame）：网络上的人可以读取和篡改付款。"
    "请在本机和计费服务器两端同时更换为同一个新密钥。";

// Full path of an INI file in the station's folder (with its trailing '/').
std::string ConfigPath(const std::string& folder, const char* fileName);

// The billing server's host name from a msgurl value: every "http://" removed.
std::string MsgUrlHost(std::string_view msgurl);
// SetConfig.ini station/codepage of the station's folder, default "GBK": the code page of narrow
// text, for the whole process. Applies it.
std::string LoadCodePage(const std::string& folder);

}  // namespace tavro
