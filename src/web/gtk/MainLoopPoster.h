// Hands tasks from any thread to the GTK main loop (the default main context). Superseded by the
// main-thread dispatcher (base/MainThread.h), which everything else posts through: only the
// settings dialog still uses this, and it goes once that dialog posts through the dispatcher.
#pragma once

#include <functional>

namespace tavro {

std::function<void(std::function<void()>)> MainLoopPoster();

}  // namespace tavro
