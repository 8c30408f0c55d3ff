// Starting the station at login: an XDG autostart entry "tavro.desktop" in the account's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#pragma once

#include <string>

namespace tavro {

// The account's autostart folder, with its trailing '/'.
std::string UserAutostartFolder();
// What an entry starts for the program at `exePath`: the package's launcher (which brings the
// station back after a crash) when that is the packaged program and the launcher is installed;
// otherwise the program itself.
inline constexpr const char* kPackagedProgram = "/opt/tavro/tavro";
inline constexpr const char* kPackagedLauncher = "/usr/bin/tavro";
std::string AutostartCommand(const std::string& exePath);
// The entry's text, starting the station at `exePath` (through AutostartCommand).
std::string AutostartEntryText(const std::string& exePath);
// True when the desktop starts the station at login for this account: its own entry, unless that
// one is hidden, or else an entry for every account in $XDG_CONFIG_DIRS (/etc/xdg/autostart).
bool AutostartEnabled();
// Creates the account's entry for `exePath`, or turns starting at login off: removes the account's
// entry, or, when an entry for every account exists, hides it for this account. Throws
// std::runtime_error (in Chinese) when the file cannot be written or removed.
void SetAutostart(bool on, const std::string& exePath);

}  // namespace tavro
