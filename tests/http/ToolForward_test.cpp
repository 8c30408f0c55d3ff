// tavro-tool forward against a goods service of the test's own.
#include <gtest/gtest.h>

#include "FakeGoodsService.h"
#include "TestSupport.h"
#include "base/Aes.h"
#include "base/StationConfig.h"

namespace tavro {
namespace {

// Sets a canned reply on the service before each run of the tool, then compares what the tool
// prints with it, for a plain, an enciphered and a refused exchange.
TEST(ToolForward, PrintsTheReplyAndFailsClearly) {
  // Port 0 lets the system pick a free port, which PortText() then puts into the tool's arguments.
  test::FakeGoodsService service("127.0.0.1", 0);
  const std::string tool = test::BinaryDir() + "/tavro-tool";
  const std::string target = " --host 127.0.0.1 --port " + service.PortText();

  service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ngoods!");
  EXPECT_EQ(test::RunCommand(tool + " forward" + target, "body"), "goods!");
  // The blank line ends the headers, so this shows the body arrived unaltered with nothing after
  // it.
  EXPECT_TRUE(service.Requests().back().ends_with("\r\n\r\nbody"));

  // The default forwarding key both ways.
  const std::string cipher =
      AesEncodeStr("0123456789abcdef", kDefaultForwardKey, AesKeySize::aks128, true);
  service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cipher.size()) +
                   "\r\n\r\n" + cipher);
  EXPECT_EQ(test::RunCommand(tool + " forward --cipher" + target, "secret"), "0123456789abcdef");

  service.SetReply("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
  // The message is matched through 2>&1, and echo adds the tool's exit status to the same text.
  EXPECT_EQ(test::RunCommand(tool + " forward" + target + " 2>&1; echo \" rc=$?\"", "x"),
            "tavro-tool forward: the goods service answered 503\n rc=1\n");
}

}  // namespace
}  // namespace tavro
