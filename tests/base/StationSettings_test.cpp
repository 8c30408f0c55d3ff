// The station's settings, read once from the INI files of one folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Narrow.h"
#include "base/StationSettings.h"

namespace tavro {
namespace {

TEST(StationSettings, MissingFilesGiveTheDefaultsEveryPeerUses) {
  test::TempDir dir;
  const StationSettings s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.billingHost, "127.0.0.1");
  EXPECT_EQ(s.frameKey, "k3!Tz#9(pQ)w%x7v");
  EXPECT_EQ(s.storePath, dir / "Buff.dat");
  EXPECT_EQ(s.storePassword, "58kjm]{}!7tw");
  EXPECT_EQ(s.webBind, "127.0.0.1");
  EXPECT_EQ(s.webPort, 8001);
  EXPECT_EQ(s.goodsHost, "");
  EXPECT_EQ(s.forwardKey, "m!2Rt{}q_+=u9Kd");
}

TEST(StationSettings, EachValueComesFromItsFileAndEntry) {
  test::TempDir dir;
  test::WriteFile(dir / "cofin.ini", "[msg]\r\nmsgurl=http://127.0.0.9\r\n");
  test::WriteFile(dir / "SetConfig.ini",
                  "[con]\r\njfserverip=10.1.2.3\r\n[web]\r\nport=0x1F41\r\nbind=0.0.0.0\r\n");
  test::WriteFile(dir / "keys.ini", "[keys]\r\nframe=f1\r\nforward=w1\r\nstore=s1\r\n");
  const StationSettings s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.billingHost, "127.0.0.9");  // every "http://" removed
  EXPECT_EQ(s.frameKey, "f1");
  EXPECT_EQ(s.storePassword, "s1");
  EXPECT_EQ(s.webBind, "0.0.0.0");
  EXPECT_EQ(s.webPort, 8001);
  EXPECT_EQ(s.goodsHost, "10.1.2.3");
  EXPECT_EQ(s.forwardKey, "w1");
}

// keys.ini without a byte-order mark is in the code page, as the peers' copies are: a key with
// Chinese characters is used as its code-page bytes, whichever way the file is written.
TEST(StationSettings, SharedKeysAreTheirCodePageBytes) {
  const std::string gbk =
      "\xC3\xDC\xD4\xBF"
      "9";  // "密钥9"
  test::TempDir dir;
  test::WriteFile(dir / "keys.ini",
                  "[keys]\r\nframe=" + gbk + "\r\nforward=" + gbk + "\r\npage=" + gbk + "\r\n");
  StationSettings s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.frameKey, gbk);
  EXPECT_EQ(s.forwardKey, gbk);
  EXPECT_EQ(s.pageKey, gbk);
  test::WriteFile(dir / "keys.ini", "\xEF\xBB\xBF[keys]\r\nframe=密钥9\r\n");  // UTF-8, marked
  s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.frameKey, gbk);
}

// A file that cannot be read (a folder of its name cannot be read even by root) gives the
// defaults of its entries and is named with why; the other files are read as ever.
TEST(StationSettings, AnUnreadableFileGivesItsDefaultsAndIsNamed) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "keys.ini");
  test::WriteFile(dir / "cofin.ini", "[msg]\r\nmsgurl=http://127.0.0.9\r\n");
  test::WriteFile(dir / "SetConfig.ini", "[log]\r\nkeepdays=30\r\n");
  const StationSettings s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.frameKey, "k3!Tz#9(pQ)w%x7v");
  EXPECT_EQ(s.billingHost, "127.0.0.9");
  EXPECT_EQ(s.logKeepDays, 30);
  ASSERT_EQ(s.problems.size(), 1u) << "one entry per file, not per key";
  EXPECT_EQ(s.problems[0].rfind("keys.ini: cannot read", 0), 0u) << s.problems[0];
  EXPECT_EQ(LoadStationSettings(test::TempDir().Path()).logKeepDays, 180);
}

TEST(StationSettings, PageSettingsAndReadingRules) {
  test::TempDir dir;
  StationSettings s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.pageAddress, "127.0.0.1");
  EXPECT_EQ(s.pageOrigins.List(), std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_EQ(s.pageKey, "73514gate");
  EXPECT_FALSE(s.devTools);

  test::WriteFile(dir / "SetConfig.ini",
                  "[con]\r\nhttpurl=\r\norigins=https://a.cafe:8443/x  http://B.cafe\r\n"
                  "devtools=1\r\n[web]\r\nport=0x1F42\r\n");
  test::WriteFile(dir / "cofin.ini", "[msg]\r\nmsgurl=http://billing.lan/http://x\r\n");
  test::WriteFile(dir / "keys.ini", "[keys]\r\npage=otherkey\r\n");
  s = LoadStationSettings(dir.Path());
  EXPECT_EQ(s.pageAddress, "");  // present but empty is not the default
  EXPECT_EQ(s.pageOrigins.List(),
            (std::vector<std::string>{"https://a.cafe:8443", "http://b.cafe"}));
  EXPECT_EQ(s.pageKey, "otherkey");
  EXPECT_TRUE(s.devTools);
  EXPECT_EQ(s.webPort, 8002);
  EXPECT_EQ(s.billingHost, "billing.lan/x");
}

}  // namespace
}  // namespace tavro
