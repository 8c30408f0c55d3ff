/*
 * Gives the voice tests both sides of a comparison: what a sound file holds and what was really
 * played. A voice pack is generated by an external tool, its files are decoded with libsndfile,
 * and ALSA is pointed at a configuration whose devices write to descriptors this process opened.
 * Capture file, pipe and configuration are set up together by the first PrivateAlsa::Get() call,
 * so that call must come before ALSA reads its configuration.
 */
#include "VoiceTestSupport.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"

namespace tavro::test {

const std::string& VoicePackDir() {
  static TempDir* dir = [] {
    auto* d = new TempDir();  // kept for the whole process
    RunCommand("'" + SourceDir() + "/tools/voice-pack/voice-pack' '" + d->Path() + "' >/dev/null");
    return d;
  }();
  return dir->Path();
}

std::string Samples(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw std::runtime_error("cannot read sound file " + path);
  // A frame holds one sample per channel, so 100 stereo frames need 200 shorts.
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  // Sized by the frames really read, so a short read gives a shorter string, not trailing zeros.
  return std::string(reinterpret_cast<const char*>(samples.data()),
                     static_cast<size_t>(got * info.channels) * sizeof(short));
}

std::string PrivateAlsa::ConfigText(int fd) {
  return "pcm.!default { type file; slave.pcm { type null }; file " + std::to_string(fd) +
         "; format \"raw\" }\n";
}

PrivateAlsa::PrivateAlsa() {
  static TempDir dir;
  dir_ = dir.Path();
  // O_APPEND matters to TakeCapture(): truncating does not move the file offset, and without it
  // the next write would land at the old offset and leave a gap of zeros.
  captureFd_ = open((dir_ + "capture.raw").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
  int fds[2];
  if (captureFd_ < 0 || pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("capture setup failed");
  stallRead_ = fds[0];
  stallWrite_ = fds[1];
  fcntl(stallWrite_, F_SETPIPE_SZ, 4096);
  WriteFile(dir_ + "asound.conf", ConfigText(captureFd_) +
                                      "pcm.stall { type file; slave.pcm { type null }; file " +
                                      std::to_string(stallWrite_) + "; format \"raw\" }\n");
  setenv("ALSA_CONFIG_PATH", (dir_ + "asound.conf").c_str(), 1);
}

PrivateAlsa& PrivateAlsa::Get() {
  static PrivateAlsa alsa;
  return alsa;
}

std::string PrivateAlsa::TakeCapture() {
  std::string bytes = ReadFile(dir_ + "capture.raw");
  if (ftruncate(captureFd_, 0) != 0) throw std::runtime_error("cannot reset the capture");
  return bytes;
}

}  // namespace tavro::test
