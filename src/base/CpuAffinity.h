// Where the station's threads run. The window's main thread and the browser (its web processes
// are started from the main thread and inherit its processor) share one processor: a call from
// the page to the station is a chain of hand-overs between those threads, and on an idle machine
// each hand-over to another processor waits for that processor to wake up, which on the virtual
// machines cafés use costs more than the call itself. The station's own worker threads (the
// command server, the link, sound, the log writer, page I/O) keep every processor.
#pragma once

namespace tavro {

// Called first in main, before any thread or child process exists: binds the calling thread to
// the processor it runs on and remembers the processors the process was allowed. Does nothing on
// a machine with one processor.
void KeepMainThreadOnOneCpu();

// Called first in each worker thread: gives the calling thread back every processor remembered by
// KeepMainThreadOnOneCpu (nothing when that was not called, as in tests and tools).
void RunOnAllCpus();

}  // namespace tavro
