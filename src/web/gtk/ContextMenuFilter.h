// The page's context menu on the counter: only editing and copying. Reloading logs the cashier
// out, and back, forward, stop and the "open"/"download" entries take the counter away from its
// page; none of them belong on it.
#pragma once

#include <webkit2/webkit2.h>

namespace tavro {

// Removes every item but cut, copy, paste, delete, select all, the copy-link/image items, spelling
// suggestions, input methods and emoji; "Inspect Element" stays when `inspector` is true. Leaves
// no separator at either end or twice in a row. True when nothing is left.
bool FilterContextMenu(WebKitContextMenu* menu, bool inspector);

}  // namespace tavro
