// tavro-tool amount and play, run as support staff run them.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "VoiceTestSupport.h"

namespace tavro {
namespace {

// The path is quoted for the shell, so callers append arguments after a space.
std::string Tool() {
  return "'" + test::BinaryDir() + "/tavro-tool'";
}

TEST(VoiceTool, AmountPrintsTheFilesOnePerLine) {
  // Each digit has a file named by that digit doubled: 1 is 11.wav, 2 is 22.wav, and the zero of
  // .50 is still spoken.
  EXPECT_EQ(test::RunCommand(Tool() + " amount 12.50"),
            "11.wav\n十.wav\n22.wav\n点.wav\n55.wav\n00.wav\n");
  // The two zeros inside 1001 are spoken as a single 00.wav.
  EXPECT_EQ(test::RunCommand(Tool() + " amount 1001"), "11.wav\n千.wav\n00.wav\n11.wav\n");
  EXPECT_EQ(test::RunCommand(Tool() + " amount abc"), "");
  EXPECT_THROW(test::RunCommand(Tool() + " amount 2>/dev/null"), std::runtime_error);
}

TEST(VoiceTool, PlayPlaysEveryEntryThroughTheDefaultDeviceToItsEnd) {
  test::TempDir dir;
  // Descriptor 3 is opened by the shell's 3> redirection in the command below and inherited by the
  // tool.
  test::WriteFile(dir / "asound.conf", test::PrivateAlsa::ConfigText(3));
  test::RunCommand("ALSA_CONFIG_PATH='" + dir.Path() + "asound.conf' " + Tool() +
                   " play --folder '" + test::VoicePackDir() +
                   "' 叮咚.wav 支付宝支付.wav =105 nothing.wav 元.wav 3>'" + dir.Path() +
                   "capture.raw'");
  std::string expected;
  // =105 expands to 11, 百, 00, 55, and nothing.wav adds no samples and does not stop the entries
  // after it.
  for (const char* f :
       {"叮咚.wav", "支付宝支付.wav", "11.wav", "百.wav", "00.wav", "55.wav", "元.wav"})
    expected += test::Samples(test::VoicePackDir() + f);
  std::string captured = test::ReadFile(dir / "capture.raw");
  EXPECT_EQ(captured.size(), expected.size());
  EXPECT_TRUE(captured == expected);
}

}  // namespace
}  // namespace tavro
