// Starting the station at login: an XDG autostart entry "tavro.desktop" in the account's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#pragma once

#include <string>

namespace tavro {

// The account's autostart folder, with its trailing '/'.
std::string UserAutostartFolder();
// The entry's text, starting the station at `exePath`.
std::string AutostartEntryText(const std::string& exePath);
// True when the desktop starts the station at login for this account: its own entry, unless that
// one is hidden, or else an entry for every account in $XDG_CONFIG_DIRS (/etc/xdg/autostart).
bool AutostartEnabled();
// Creates the account's entry for `exePath`, or turns starting at login off: removes the account's
// entry, or, when an entry for every account exists, hides it for this account. Throws
// std::runtime_error (in Chinese) when the file cannot be written or removed.
void SetAutostart(bool on, const std::string& exePath);

}  // namespace tavro
