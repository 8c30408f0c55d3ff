// What goes wrong while the station starts, told where the cashier and the owner will find it: in
// the log, on standard error and in a modal dialog. A problem the station can start with (a
// settings file it cannot read, a folder it cannot write) is a warning it then starts after; any
// other error that escapes the start ends the program with a non-zero status, never silently.
#pragma once

#include <functional>
#include <string>

namespace tavro {

struct StartupProblem {
  std::string title;     // the dialog's window title
  std::string headline;  // its first line
  std::string message;   // what is wrong and what to do; may hold line breaks
  std::string button;    // the one button
  std::string routine;   // the log entry's routine tag
  bool fatal = false;    // an error dialog rather than a warning
};

// Logs the problem (its line breaks as spaces), prints it on standard error and shows it in a
// modal dialog; returns once the dialog is closed. Needs GTK initialised.
void ShowStartupProblem(const StartupProblem& problem);

// Runs `start` (the station's whole life); an exception that escapes it is shown as a fatal
// start-up problem and gives status 1.
int RunGuarded(const std::function<int()>& start);

inline constexpr const char* kSettingsWarningTitle = "吧台商品销售 - 设置文件无法读取";
inline constexpr const char* kStartFailedTitle = "吧台商品销售 - 无法启动";

}  // namespace tavro
