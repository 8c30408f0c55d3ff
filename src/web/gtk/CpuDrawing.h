// The station draws its windows and its page on the CPU: the counter page is forms and lists. Yet
// GTK and WebKit load the graphics driver into the station's process only to ask it questions;
// on a machine without a GPU that is Mesa's software renderer with LLVM, about 15 MB of the
// station's own memory (measured after loading the demo page: about 43 -> 28 MB private and
// 54 -> 38 MB proportional). The web process still loads it: WebKit 2.50 sets up EGL there when
// it creates the page, before it applies the page's settings (seen with gdb), and no setting or
// variable reaches that.
#pragma once

#include <string>

namespace tavro {

// Tells GTK and WebKit, through their environment settings, not to probe the graphics driver in
// this process. Call first thing in main, before any thread starts and before GTK and WebKit
// start. WebKit's own programs inherit the WebKit settings, which are right for them as well.
void DrawWithoutGpu();

// After gtk_init: GDK has read its setting, so the variable goes back to what the station was
// started with, and programs started later (WebKit's among them) see the user's setting.
void RestoreGtkGlSetting();

// The render device WebKit is told about instead of asking the driver: the first DRM render node
// under `driFolder`, or a name that matches no device when there is none (WebKit then finds no
// device, as the driver would have told it).
std::string RenderDeviceFile(const std::string& driFolder = "/dev/dri");

}  // namespace tavro
