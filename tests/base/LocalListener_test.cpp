// Who listens on a port of this machine: the station's own account and root are trusted, another
// account is not. Needs root to act as a second account ("nobody").
#include "base/LocalListener.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "AccountListener.h"

namespace tavro {
namespace {

using test::ListenerOf;

TEST(LocalListener, ThisMachineIsLoopbackAndItsOwnAddresses) {
  for (const char* host : {"127.0.0.1", "127.8.9.1", "localhost", "[::1]", "::1"})
    EXPECT_TRUE(IsThisMachine(host)) << host;
  for (const char* host : {"192.0.2.10", "cafe-server", "", "[2001:db8::1]"})
    EXPECT_FALSE(IsThisMachine(host)) << host;
}

TEST(LocalListener, AListenerOfAnotherAccountIsForeignOursAndRootsAreNot) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* bound;
    const char* asked;
  };
  for (const Case& c :
       {Case{"127.0.0.1", "127.0.0.1"}, Case{"127.0.0.1", "localhost"},
        Case{"0.0.0.0", "127.0.0.1"}, Case{"::", "127.0.0.1"}, Case{"::1", "[::1]"}}) {
    SCOPED_TRACE(std::string(c.bound) + " asked as " + c.asked);
    ListenerOf theirs(nobody->pw_uid, nobody->pw_gid, c.bound);
    ASSERT_GT(theirs.Port(), 0);
    EXPECT_EQ(ForeignListener(c.asked, theirs.Port()), nobody->pw_uid);
    ListenerOf ours(getuid(), getgid(), c.bound);
    EXPECT_EQ(ForeignListener(c.asked, ours.Port()), std::nullopt);
  }
  // Another address of loopback is another socket.
  ListenerOf elsewhere(nobody->pw_uid, nobody->pw_gid, "127.0.0.2");
  EXPECT_EQ(ForeignListener("127.0.0.1", elsewhere.Port()), std::nullopt);
  EXPECT_EQ(ForeignListener("127.0.0.2", elsewhere.Port()), nobody->pw_uid);
}

}  // namespace
}  // namespace tavro
