// The station's address text, sent in the station login.
#pragma once

#include <string>

namespace tavro {

// Hardware address of the system's first network adapter that is not the loopback (adapters in
// the order of their interface index), as six upper-case two-digit hexadecimal numbers joined by
// "-" ("00-1A-2B-3C-4D-5E"). Empty when that adapter is not wired Ethernet (a wireless adapter is
// not) or the adapter list cannot be read. Only that first adapter is looked at.
std::string GetLocalMac();
// The same, reading the adapter list from a folder laid out like /sys/class/net (tests).
std::string GetLocalMacFrom(const std::string& sysClassNet);

}  // namespace tavro
