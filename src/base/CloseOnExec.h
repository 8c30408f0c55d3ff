// Descriptors the process was started with must not reach the programs it starts in turn.
#pragma once

namespace tavro {

// Marks every descriptor above standard error close-on-exec. Whatever the station was given
// (a launcher's sockets, a terminal's files) stays usable here but never reaches the web
// process, the sound plug-ins or the print helpers. Call it before any thread starts.
void CloseOnExecAboveStderr();

}  // namespace tavro
