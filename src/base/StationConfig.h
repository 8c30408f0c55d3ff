// The INI files beside the executable and the settings read from them at each call. The station's
// link, store, command server and forwarding client get theirs from StationSettings (read once);
// these single reads serve the page, the printing, the settings dialog and the tools.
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
constexpr const char* kDefaultWebBind = "127.0.0.1";
constexpr int32_t kDefaultWebPort = 8001;
constexpr const char* kDefaultFrameKey = "k3!Tz#9(pQ)w%x7v";
constexpr const char* kDefaultForwardKey = "m!2Rt{}q_+=u9Kd";
constexpr const char* kDefaultStorePassword = "58kjm]{}!7tw";

// Full path of an INI file in the executable's folder.
std::string ConfigPath(const char* fileName);

// SetConfig.ini con/httpurl, default "127.0.0.1": the page address.
std::string ReadHttpUrl();
// SetConfig.ini con/jfserverip, default empty: host of the goods service; empty disables
// forwarding.
std::string ReadJfServerIp();
// SetConfig.ini con/devtools, default 0: non-zero gives the page developer WebKit's inspector and
// the page's console in the log.
bool ReadDevTools();
// SetConfig.ini web/port, default 8001: port of the local command server.
int32_t ReadWebPort();
// SetConfig.ini web/bind, default "127.0.0.1": address the command server listens on.
std::string ReadWebBindAddress();
// cofin.ini msg/msgurl, default "127.0.0.1", every "http://" removed: billing server host.
std::string ReadMsgUrl();
// The billing server's host name from a msgurl value: every "http://" removed.
std::string MsgUrlHost(std::string_view msgurl);
// SetConfig.ini station/codepage, default "GBK": the code page of narrow text. Applies it.
std::string LoadCodePage();

// The cipher keys and the store password, from keys.ini [keys]; the defaults are the values every
// peer uses today.
std::string FrameKey();       // billing-server frames
std::string PageKey();        // page cipher functions
std::string ForwardKey();     // forwarded request and response bodies
std::string StorePassword();  // message-id store

}  // namespace tavro
