/*
 * Moves each task to the heap and queues it as a one-shot source on the default main context; the
 * source's destroy notify frees it, even if it never ran.
 */
#include "web/gtk/MainLoopPoster.h"

#include <glib.h>

namespace tavro {

std::function<void(std::function<void()>)> MainLoopPoster() {
  return [](std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
}

}  // namespace tavro
