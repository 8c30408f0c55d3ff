// The generated voice pack: every file the announcements name, playable, spoken, and trimmed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VoiceTestSupport.h"

namespace tavro {
namespace {

std::set<std::string> ExpectedNames() {
  std::set<std::string> names = {
      "十.wav",          "百.wav",   "千.wav",       "点.wav",         "jd.wav",
      "元.wav",          "叮咚.wav", "微信支付.wav", "支付宝支付.wav", "有客户端购买商品.wav",
      "号机点购商品.wav"};
  // A digit's file is named by the digit twice, so '5' gives "55.wav", while a letter's name holds
  // it once, as in "a.wav".
  for (char d = '0'; d <= '9'; ++d) names.insert(std::string(2, d) + ".wav");
  for (char l = 'a'; l <= 'z'; ++l) names.insert(std::string(1, l) + ".wav");
  return names;
}

TEST(VoicePack, HasExactlyTheFilesTheAnnouncementsName) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(test::VoicePackDir()))
    found.insert(e.path().filename().string());
  // 11 fixed names, 10 digits and 26 letters make 47. Comparing the sets then catches a stray file
  // as well as a missing one.
  EXPECT_EQ(found.size(), 47u);
  EXPECT_EQ(found, ExpectedNames());
}

TEST(VoicePack, EveryFileIsBriskAudibleSpeech) {
  for (const std::string& name : ExpectedNames()) {
    SCOPED_TRACE(name);
    std::string path = test::VoicePackDir() + name;
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // Ends the whole test at the first file that does not open, since the reads below need a valid
    // handle.
    ASSERT_NE(f, nullptr);
    // sf_readf_short counts in frames and writes one short per channel, so the buffer is sized by
    // both; the mono check comes only later.
    std::vector<short> s(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    double seconds = static_cast<double>(info.frames) / info.samplerate;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 2.5);
    // Sound starts and ends within 60 ms of the file's edges: silence is trimmed.
    auto loud = [](short v) { return std::abs(v) > 600; };
    auto first = std::find_if(s.begin(), s.end(), loud);
    ASSERT_NE(first, s.end()) << "silent file";
    // Searching backwards makes the distance from rbegin the length of the quiet tail.
    auto last = std::find_if(s.rbegin(), s.rend(), loud);
    // 60 ms at 22050 Hz is 1323 samples; with one channel, a sample index is also a frame index.
    EXPECT_LT(first - s.begin(), 22050 * 60 / 1000);
    EXPECT_LT(last - s.rbegin(), 22050 * 60 / 1000);
  }
}

TEST(VoicePack, RefusesAMissingFolderArgument) {
  // The quotes keep a source path with spaces as one shell word.
  EXPECT_THROW(
      test::RunCommand("'" + test::SourceDir() + "/tools/voice-pack/voice-pack' 2>/dev/null"),
      std::runtime_error);
}

}  // namespace
}  // namespace tavro
