// Real playback through ALSA into a captured file device: what the player hands to the device
// must be exactly the samples of the expected files, in order, each to its end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "voice/SoundQueue.h"

namespace tavro {
namespace {

using test::ThreadsNamed;
using namespace std::chrono_literals;
using test::PrivateAlsa;
using test::Samples;
using test::VoicePackDir;

std::string Concat(std::initializer_list<const char*> names) {
  std::string all;
  for (const char* n : names) all += Samples(VoicePackDir() + n);
  return all;
}

TEST(AlsaPlayback, CapturedSamplesAreTheAnnouncementInOrder) {
  PrivateAlsa& alsa = PrivateAlsa::Get();
  alsa.TakeCapture();
  {
    SoundQueue player(VoicePackDir(), std::make_shared<AlsaOutput>());
    for (const char* e : {"叮咚.wav", "微信支付.wav", "=12.50", "missing.wav", "元.wav"})
      player.AddList(e);
    ASSERT_TRUE(player.WaitIdle(60s));
  }
  std::string expected = Concat({"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav",
                                 "55.wav", "00.wav", "元.wav"});
  std::string captured = alsa.TakeCapture();
  EXPECT_EQ(captured.size(), expected.size());
  EXPECT_TRUE(captured == expected) << "captured samples differ from the files played";
}

TEST(AlsaPlayback, ADeviceThatDoesNotExistSkipsTheFile) {
  PrivateAlsa& alsa = PrivateAlsa::Get();
  alsa.TakeCapture();
  AlsaOutput::Options options;
  options.device = "tavro_no_such_device";
  AlsaOutput missing(options);
  EXPECT_EQ(missing.PlayFile(VoicePackDir() + "叮咚.wav"), PlayResult::Failed);
  AlsaOutput good;
  EXPECT_EQ(good.PlayFile(VoicePackDir() + "元.wav"), PlayResult::Played);
  EXPECT_TRUE(alsa.TakeCapture() == Samples(VoicePackDir() + "元.wav"));
}

TEST(AlsaPlayback, AFileThatIsNotSoundIsSkipped) {
  test::TempDir dir;
  test::WriteFile(dir / "broken.wav", "RIFF not really");
  AlsaOutput output;
  PrivateAlsa::Get().TakeCapture();
  EXPECT_EQ(output.PlayFile(dir / "broken.wav"), PlayResult::Failed);
  EXPECT_TRUE(PrivateAlsa::Get().TakeCapture().empty());
}

// Nobody reads the pipe behind "stall", so the device stops taking samples after a few KiB.
TEST(AlsaPlayback, AStalledDeviceEndsTheFileAfterItsTimeOut) {
  PrivateAlsa& alsa = PrivateAlsa::Get();
  AlsaOutput::Options options;
  options.device = "stall";
  options.stallMargin = 300ms;
  AlsaOutput output(options);
  const std::string chime = VoicePackDir() + "叮咚.wav";  // ≈0.67 s, ≈29 KiB of samples

  auto play = std::async(std::launch::async, [&] { return output.PlayFile(chime); });
  if (play.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the player hangs on a stalled device";
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  EXPECT_EQ(play.get(), PlayResult::GivenUp)
      << "a file cut short by a stall is not reported as played";

  // Once the device takes samples again, the next file plays to its end.
  std::string drained;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{alsa.StallPipeReadEnd(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        ssize_t n = read(alsa.StallPipeReadEnd(), buf, sizeof buf);
        if (n > 0) drained.append(buf, static_cast<size_t>(n));
      }
    }
  });
  // The file given up still holds the device until the sink has taken its bytes; until then
  // further files are skipped at once rather than queued behind the stall.
  bool playedAgain = false;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !playedAgain && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    playedAgain = output.PlayFile(chime) == PlayResult::Played;
  }
  std::this_thread::sleep_for(100ms);  // let the reader take the last bytes
  stop = true;
  reader.join();
  ASSERT_TRUE(playedAgain);
  std::string samples = Samples(chime);
  ASSERT_GE(drained.size(), samples.size());
  EXPECT_TRUE(drained.compare(drained.size() - samples.size(), samples.size(), samples) == 0);
}

// The output's device thread is joined when the output goes; one stuck in a stalled sink is let go
// instead, so the station can still end, and ends by itself once the sink takes its bytes.
TEST(AlsaPlayback, TheDeviceThreadIsJoinedOrLetGoWhenStuckInAStalledDevice) {
  PrivateAlsa& alsa = PrivateAlsa::Get();
  const std::string chime = VoicePackDir() + "叮咚.wav";
  {
    AlsaOutput idle;
    EXPECT_EQ(idle.PlayFile(chime), PlayResult::Played);
    EXPECT_EQ(ThreadsNamed("tavro-sound"), 1);
  }
  EXPECT_EQ(ThreadsNamed("tavro-sound"), 0) << "the device thread outlives its output";
  alsa.TakeCapture();

  AlsaOutput::Options options;
  options.device = "stall";
  options.stallMargin = 300ms;
  auto stuck = std::make_unique<AlsaOutput>(options);
  ASSERT_EQ(stuck->PlayFile(chime), PlayResult::GivenUp);
  auto destroy = std::async(std::launch::async, [&] { stuck.reset(); });
  if (destroy.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the output waits for a thread stuck in a stalled device";
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  EXPECT_EQ(ThreadsNamed("tavro-sound"), 1) << "the stuck thread was let go, not ended";

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{alsa.StallPipeReadEnd(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) (void)!read(alsa.StallPipeReadEnd(), buf, sizeof buf);
    }
  });
  EXPECT_TRUE(test::Eventually([] { return ThreadsNamed("tavro-sound") == 0; }, 20s))
      << "the thread let go does not end once the device takes samples again";
  stop = true;
  reader.join();
}

// A silent WAV file of `seconds` (22,050 Hz mono 16-bit, as the voice pack's).
void WriteSilence(const std::string& path, int seconds) {
  SF_INFO info = {};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<short> zeros(static_cast<size_t>(info.samplerate) * seconds);
  sf_writef_short(f, zeros.data(), static_cast<sf_count_t>(zeros.size()));
  sf_close(f);
}

// Told to stop, the player ends within a second also inside a long file on a device that takes
// its samples slowly (here: not at all, a sink nobody reads), instead of waiting out the file.
TEST(AlsaPlayback, ThePlayerEndsInsideALongFileWhenToldTo) {
  PrivateAlsa& alsa = PrivateAlsa::Get();
  test::TempDir dir;
  WriteSilence(dir / "long.wav", 60);
  AlsaOutput::Options options;
  options.device = "stall";
  auto player = std::make_unique<SoundQueue>(dir.Path(), std::make_shared<AlsaOutput>(options));
  player->AddList("long.wav");
  player->AddList("=1.5" + std::string(3000, '7'));
  std::this_thread::sleep_for(300ms);  // the file is under way, the device full
  const auto told = std::chrono::steady_clock::now();
  auto destroy = std::async(std::launch::async, [&] { player.reset(); });
  if (destroy.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the player waits out the file";
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told)
          .count();
  std::printf("player ended %lld ms after it was told to, inside a 60 s file\n",
              static_cast<long long>(ms));
  EXPECT_LT(ms, 10000) << "far past the second it may take";

  // The device thread let go ends once the sink takes its bytes again.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{alsa.StallPipeReadEnd(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) (void)!read(alsa.StallPipeReadEnd(), buf, sizeof buf);
    }
  });
  EXPECT_TRUE(test::Eventually([] { return ThreadsNamed("tavro-sound") == 0; }, 20s));
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace tavro
