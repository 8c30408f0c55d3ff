// Hands tasks from any thread to the GTK main loop (the default main context).
#pragma once

#include "web/PageFunctions.h"

namespace tavro {

MainThreadPoster MainLoopPoster();

}  // namespace tavro
