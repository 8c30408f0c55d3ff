// The support tool, run as a program the way support staff and scripts run it.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tavro {
namespace {

using test::RunCommand;

std::string Tool() {
  return test::BinaryDir() + "/tavro-tool";
}

// The redirection is appended to the end, so in a pipeline it applies to the last command, the
// tool, whose exit code is also the one the shell returns. WEXITSTATUS takes that code out of the
// wait status.
int ExitStatus(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WEXITSTATUS(rc);
}

TEST(ToolCipher, EqualsOpenSslForTheSystemKeysInEveryForm) {
  // Each key with the AES key the string operations build (filled with 16 - L mod 16) and the
  // one the stream form builds (filled with zeros).
  struct Key {
    // A key of 16 characters needs no filling, so both forms agree. "73514gate" has 9, so seven
    // bytes of 07 follow in one form and seven of 00 in the other.
    std::string text, stringKeyHex, streamKeyHex;
  } keys[] = {
      {"k3!Tz#9(pQ)w%x7v", "6B3321547A2339287051297725783776", "6B3321547A2339287051297725783776"},
      {"73514gate", "37333531346761746507070707070707", "37333531346761746500000000000000"},
      {"m!2Rt{}q_+=u9Kd", "6D213252747B7D715F2B3D75394B6401", "6D213252747B7D715F2B3D75394B6400"},
  };
  const std::string plain = "station 12.50 元 payload";
  for (const auto& k : keys) {
    SCOPED_TRACE(k.text);
    std::string padded = plain;
    // With -nopad, openssl takes whole blocks only: the 25 bytes of UTF-8 text grow to 32 with
    // zeros.
    padded.resize((plain.size() + 15) / 16 * 16, '\0');
    std::string ref = RunCommand("openssl enc -aes-128-ecb -nopad -K " + k.stringKeyHex, padded);
    std::string refHex = RunCommand("od -An -tx1 | tr -d ' \\n' | tr a-f A-F", ref);
    std::string key = " --key '" + k.text + "'";

    EXPECT_EQ(RunCommand(Tool() + " cipher encode --form hex" + key, plain), refHex);
    std::string b64 = RunCommand(Tool() + " cipher encode --form base64" + key, plain);
    EXPECT_EQ(RunCommand("tr -d '\\r\\n' | base64 -d", b64), ref);
    std::string back = RunCommand(Tool() + " cipher decode --form base64" + key, b64);
    // Only the length of the plain text is compared, so padding zeros left at the end do not
    // matter.
    EXPECT_EQ(back.substr(0, plain.size()), plain);

    std::string stream = RunCommand(Tool() + " cipher encode --form stream" + key, plain);
    std::string refStream =
        RunCommand("openssl enc -aes-128-ecb -nopad -K " + k.streamKeyHex, padded);
    // The stream form puts 8 bytes before the cipher text. Its decoding must return the exact
    // text, with no padding.
    EXPECT_EQ(stream.substr(8), refStream);
    EXPECT_EQ(RunCommand(Tool() + " cipher decode --form stream" + key, stream), plain);
  }
}

TEST(ToolCipher, UndecipherableInputExitsWithOneAndUsageWithTwo) {
  // Two bytes are not a whole cipher block.
  EXPECT_EQ(ExitStatus("echo 0011 | " + Tool() + " cipher decode --form hex --key k"), 1);
  EXPECT_EQ(ExitStatus("printf abc | " + Tool() + " cipher decode --form stream --key k"), 1);
  EXPECT_EQ(ExitStatus(Tool() + " cipher encode --form rot13 --key k </dev/null"), 2);
  EXPECT_EQ(ExitStatus(Tool() + " cipher </dev/null"), 2);
  EXPECT_EQ(ExitStatus(Tool() + " nosuchcommand"), 2);
}

TEST(ToolIni, ReadsAndWritesLikeTheStation) {
  test::TempDir dir;
  std::string f = dir / "SetConfig.ini";
  RunCommand(Tool() + " ini write " + f + " Web Port 0x1F41");
  RunCommand(Tool() + " ini write " + f + " con httpurl 收银台");
  EXPECT_EQ(RunCommand(Tool() + " ini read-int " + f + " web port 8001"), "8001\n");
  EXPECT_EQ(RunCommand(Tool() + " ini read " + f + " CON HTTPURL"), "收银台\n");
  EXPECT_EQ(RunCommand(Tool() + " ini read " + f + " con missing fallback"), "fallback\n");
  // The file is GBK with CRLF line ends, and the number stays as it was written.
  EXPECT_EQ(RunCommand("iconv -f GBK -t UTF-8 " + f),
            "[Web]\r\nPort=0x1F41\r\n[con]\r\nhttpurl=收银台\r\n");
  // A ']' in the name would close the section header early.
  EXPECT_EQ(ExitStatus(Tool() + " ini write " + f + " 'bad]' k v"), 1);
}

}  // namespace
}  // namespace tavro
