// tavro-tool's link subcommands, run as support staff run them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "SimProcess.h"
#include "TestSupport.h"
#include "link/Frame.h"

namespace tavro::test {
namespace {

// Callers put this path unquoted into shell commands, so the build folder must not contain spaces.
std::string Tool() {
  return BinaryDir() + "/tavro-tool";
}

int ExitStatus(const std::string& command) {
  // The redirection binds to the last command of a pipeline, and that command, the tool, also
  // gives the exit status.
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  // system() returns a wait status, not the exit code: an exit with 1 typically arrives as 256 and
  // is unpacked here.
  return WEXITSTATUS(rc);
}

TEST(ToolFrame, EncodeAndDecodeByTheStationsFrameCode) {
  std::string hex =
      RunCommand(Tool() + " frame encode", R"({"Msg_Id":6024,"MsgSize":1000,"FResult":1})"
                                           "\n"
                                           R"({"Msg_Id":6026,"payload":["收银员",7]})"
                                           "\n");
  auto nl = hex.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Two hex digits stand for each byte, so 44 bytes make 88 digits before the line break.
  EXPECT_EQ(nl, 88u);  // a keep-alive is 44 bytes
  // Both lengths are little-endian: four bytes 2C000000 are 0x2C, or 44, and the next eight bytes
  // start with 0x18, or 24.
  EXPECT_EQ(hex.substr(0, 24),
            "2C000000"
            "1800000000000000");  // frame length 44, plain length 24
  std::string decoded = RunCommand(Tool() + " frame decode --from station", hex);
  auto lines = decoded.find('\n');
  auto first = JsonParse(decoded.substr(0, lines));
  auto second = JsonParse(decoded.substr(lines + 1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["name"], "MsgKeepAlive");
  EXPECT_EQ((*first)["MsgSize"], 1000);
  EXPECT_EQ((*first)["FResult"], 1);
  // The payload went in as a plain list; decoding gives its items names by their position.
  EXPECT_EQ((*second)["fields"]["account"], "收银员");
  EXPECT_EQ((*second)["fields"]["wbid"], 7);

  // Bad input exits with 1, wrong usage with 2. Here three bytes cannot fill the four-byte length;
  // in the next case the length is 11, less than the 12 bytes that the two length fields take up.
  EXPECT_EQ(ExitStatus("echo 2C0000 | " + Tool() + " frame decode"), 1);    // incomplete
  EXPECT_EQ(ExitStatus("echo 0B000000 | " + Tool() + " frame decode"), 1);  // broken length
  EXPECT_EQ(ExitStatus("echo '{\"Msg_Id\":\"x\"}' | " + Tool() + " frame encode"), 1);
  EXPECT_EQ(ExitStatus(Tool() + " frame sideways </dev/null"), 2);
}

TEST(ToolStore, ChecksTheStoreOfTheCurrentFolder) {
  TempDir dir;
  // The tool looks for Buff.dat and keys.ini in the current folder, so each command changes into
  // the temporary one first.
  std::string cd = "cd '" + dir.Path() + "' && ";
  EXPECT_EQ(RunCommand(cd + Tool() + " store check P-1 '{\"Cmd\":1}'"), "new\n");
  EXPECT_EQ(RunCommand(cd + Tool() + " store check P-1"), "repeat\n");
  EXPECT_EQ(RunCommand(cd + Tool() + " store check p-1"), "new\n");
  EXPECT_EQ(RunCommand(cd + Tool() + " store check ''"), "new\n");
  EXPECT_EQ(RunCommand(cd + Tool() + " store check ''"), "repeat\n");
  // The slash binds tighter than the plus, so the file path is joined before the quotes go around
  // it. The 3 rows are P-1, p-1 and the empty id; repeats add none.
  EXPECT_EQ(RunCommand("sqlcipher -batch '" + dir / "Buff.dat" + "'",
                       "PRAGMA key='58kjm]{}!7tw';\nSELECT count(*) FROM TemBuff;\n"),
            "3\n");
  // The file was made under the other password, so with this setting it can no longer be opened
  // and the check fails with 1.
  WriteFile(dir / "keys.ini", "[keys]\nstore=other\n");
  EXPECT_EQ(ExitStatus(cd + Tool() + " store check P-1"), 1);
  EXPECT_EQ(ExitStatus(cd + Tool() + " store"), 2);
}

TEST(ToolLink, ShowsStatesAndMessagesUntilInterrupted) {
  SimProcess sim;
  TempDir dir;
  LineProcess tool(
      {Tool(), "link", "--port", std::to_string(sim.Port()), "--account", "收银员", "--wbid", "9"},
      dir.Path());
  auto state = tool.WaitFor([](const Json& j) { return JsonText(j, "event") == "state"; });
  ASSERT_TRUE(state);
  EXPECT_EQ(JsonInt(*state, "state"), 1);
  auto login = sim.WaitFor(IsFrame(MsgAccountLogin, 1));
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["fields"]["account"], "收银员");
  sim.Send(R"({"Cmd":1,"MessageId":"T-1","Msg":{"je":"1.00"}})");
  auto msg = tool.WaitFor([](const Json& j) { return JsonInt(j, "Msg_Id") == MsgNotify; });
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["fields"]["notify"], R"({"Cmd":1,"MessageId":"T-1","Msg":{"je":"1.00"}})");
  // It acknowledges nothing: the station would have sent the acknowledgement at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An acknowledgement would reach the simulator as a MsgNotify frame, so none of its lines may
  // match.
  for (const Json& j : sim.Lines()) EXPECT_FALSE(IsFrame(MsgNotify)(j));
  EXPECT_EQ(tool.Stop(SIGINT), 0);
  // Read after the tool has ended, so that its closing line is among them.
  auto lines = tool.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(JsonText(lines.back(), "event"), "stop");
}

}  // namespace
}  // namespace tavro::test
