// Starting at login: the account's XDG autostart entry is created and removed, and an entry for
// every account is hidden for this one instead of being left on.
#include "station/Autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (home_.Path() + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (system_.Path() + "xdg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
  }
  TempDir home_, system_;
};

TEST_F(AutostartTest, TheAccountsEntryIsCreatedAndRemoved) {
  const std::string entry = home_.Path() + "config/autostart/tavro.desktop";
  EXPECT_EQ(UserAutostartFolder(), home_.Path() + "config/autostart/");
  EXPECT_FALSE(AutostartEnabled());
  SetAutostart(true, "/opt/my tavro/tavro");
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=\"/opt/my tavro/tavro\"\n"), std::string::npos) << text;
  // Skipped at login once the program is gone, under the name the window and menu carry.
  EXPECT_NE(text.find("\nTryExec=/opt/my tavro/tavro\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName[zh_CN]=吧台商品销售\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application"), std::string::npos);
  EXPECT_TRUE(AutostartEnabled());
  SetAutostart(false, "/opt/my tavro/tavro");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(AutostartEnabled());
}

TEST_F(AutostartTest, AnEntryForEveryAccountIsHiddenForThisOne) {
  fs::create_directories(system_.Path() + "xdg/autostart");
  WriteFile(system_.Path() + "xdg/autostart/tavro.desktop", AutostartEntryText("tavro"));
  EXPECT_TRUE(AutostartEnabled());
  SetAutostart(false, "/opt/tavro/tavro");
  EXPECT_FALSE(AutostartEnabled());
  EXPECT_NE(ReadFile(home_.Path() + "config/autostart/tavro.desktop").find("Hidden=true"),
            std::string::npos);
  SetAutostart(true, "/opt/tavro/tavro");
  EXPECT_TRUE(AutostartEnabled());
}

}  // namespace
}  // namespace tavro
