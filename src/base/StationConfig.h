// The settings the station reads itself, each from the INI files beside the executable.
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
