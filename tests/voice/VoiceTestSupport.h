// Shared by the voice tests: a generated voice pack, WAV samples, and ALSA's "default" device
// redefined as a file device that captures everything played, so tests hear without a sound card.
#pragma once

#include <string>

namespace tavro::test {

// A folder holding the 47 sound files, generated once per test process by tools/voice-pack.
const std::string& VoicePackDir();

// The 16-bit samples of a sound file, as raw native-endian bytes (what a device receives).
std::string Samples(const std::string& path);

// A private ALSA configuration for this process (set before ALSA is first used):
//   "default": a file device appending raw samples to a capture file,
//   "stall":   a file device writing into a pipe with a small buffer that nobody reads.
class PrivateAlsa {
 public:
  static PrivateAlsa& Get();
  // Returns what was played since the last call, and starts the capture afresh.
  std::string TakeCapture();
  int StallPipeReadEnd() const { return stallRead_; }
  // A configuration whose "default" writes raw samples to descriptor `fd` (for child processes).
  static std::string ConfigText(int fd);

 private:
  PrivateAlsa();
  std::string dir_;
  int captureFd_ = -1;
  int stallRead_ = -1;
  int stallWrite_ = -1;
};

}  // namespace tavro::test
