// Where the station's threads run. Once the page has loaded, the window's main thread and the
// page's web process share one processor: a call from the page to the station is a chain of
// hand-overs between those threads, and on an idle machine each hand-over to another processor
// waits for that processor to wake up, which on the virtual machines cafés use costs more than the
// call itself (measured here: 0.054 ms a call on one processor, 0.16 ms across two). Until then
// every processor is used: the page's first load, the store and the window are set up side by
// side, which on one processor took about 90 ms longer. The station's own worker threads (the
// command server, the link, sound, the log writer, page I/O) keep every processor.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace tavro {

// Binds the calling thread (the window's main thread) to the processor it runs on now and
// remembers the processors the process was allowed; threads and processes it starts from then on
// inherit the binding. Does nothing on a machine with one processor, and when called again.
void KeepMainThreadOnOneCpu();

// The names of the station's own worker threads start so; they keep every processor.
inline constexpr std::string_view kWorkerThreadPrefix = "tavro-";

// Puts the threads of `process` (this process, or one of its children) on the main thread's
// processor, all but those whose name starts with `exceptPrefix` (when it is not empty): the
// threads the engine started in the station and in the page's web process before the binding.
// Nothing before KeepMainThreadOnOneCpu, or when the process is gone; returns whether every
// thread it took was moved.
bool KeepThreadsBesideMainThread(pid_t process, std::string_view exceptPrefix = {});

// Called first in each worker thread: gives the calling thread back every processor remembered by
// KeepMainThreadOnOneCpu (nothing when that was not called, as in tests and tools).
void RunOnAllCpus();

}  // namespace tavro
