#include "station/gtk/GlibMainThread.h"

namespace tavro {

// Shared by the adapter and every pending wake-up; `queue` is read and cleared on the main thread
// only.
struct GlibMainThread::State {
  explicit State(GMainContext* c) : context(g_main_context_ref(c)) {}
  ~State() { g_main_context_unref(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  GMainContext* context;
  MainThreadQueue* queue = nullptr;
};

GlibMainThread::GlibMainThread(MainThreadQueue& queue, GMainContext* context)
    : queue_(queue),
      state_(std::make_shared<State>(context != nullptr ? context : g_main_context_default())) {
  state_->queue = &queue;
  std::shared_ptr<State> keep = state_;
  queue.SetWakeup([keep] {
    // An idle source, not g_main_context_invoke: a call queued on the main thread itself runs
    // from the loop too, never inside the caller.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<std::shared_ptr<State>*>(data);
          if ((*state)->queue != nullptr) (*state)->queue->Dispatch();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<State>(keep),
        [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    g_source_attach(source, keep->context);
    g_source_unref(source);
  });
  // Calls queued before the loop was attached.
  queue.Post([] {});
}

GlibMainThread::~GlibMainThread() {
  queue_.SetWakeup(nullptr);
  state_->queue = nullptr;
}

}  // namespace tavro
