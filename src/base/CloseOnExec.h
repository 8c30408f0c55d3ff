// Descriptors of the station must not reach the programs it starts (the web process, sound
// plug-ins, print helpers).
#pragma once

#include <vector>

namespace tavro {

// Marks every descriptor above standard error close-on-exec. Whatever the station was given
// (a launcher's sockets, a terminal's files) stays usable here but never reaches what it starts.
// Call it before any thread starts.
void CloseOnExecAboveStderr();

// Marks close-on-exec every descriptor that appeared while it lived: around calls of libraries
// that open files and devices without it (libsndfile, ALSA's plug-ins).
class CloseOnExecNewDescriptors {
 public:
  CloseOnExecNewDescriptors();
  ~CloseOnExecNewDescriptors();
  CloseOnExecNewDescriptors(const CloseOnExecNewDescriptors&) = delete;
  CloseOnExecNewDescriptors& operator=(const CloseOnExecNewDescriptors&) = delete;

 private:
  std::vector<int> before_;  // sorted
};

}  // namespace tavro
