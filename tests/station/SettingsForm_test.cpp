// The settings dialog's checks and saving, without a display: bad values are refused with a reason
// and nothing is written; good ones land in the same INI keys the station reads.
#include "station/SettingsForm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "base/IniFile.h"
#include "base/StationConfig.h"
#include "base/StationSettings.h"
#include "printing/ReportTemplate.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(SettingsForm, BillingAddressesAreCheckedAsTheLinkWillUseThem) {
  struct Case {
    const char* text;
    const char* problem;  // a word of the reason; nullptr: accepted
  };
  const Case cases[] = {
      {"192.168.1.10", nullptr},
      {"  10.0.0.2 ", nullptr},
      {"http://192.168.1.10", nullptr},  // the link removes "http://"
      {"billing-server", nullptr},
      {"jf.cafe.local", nullptr},
      {"", "请填写"},
      {"   ", "请填写"},
      {"http://", "http://"},
      {"192.168.1.10:8885", "端口"},
      {"192.168.1.10/jf", "路径"},
      {"https://192.168.1.10", "前缀"},
      {"192.168.1", "IP 地址不正确"},
      {"192.168.1.256", "IP 地址不正确"},
      {"192.168..1", "IP 地址不正确"},
      {"1.2.3.4.5", "IP 地址不正确"},
      {"jf server", "空格"},
      {"jf\tserver", "空格"},
      {"jf\nserver", "控制字符"},
      {"jf_server", "字母、数字"},
      {"计费服务器", "字母、数字"},
      {"-jf.local", "开头或结尾"},
      {"jf..local", "空的部分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto problem = CheckBillingAddress(c.text);
    if (c.problem == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which is when a problem
      // exists, so an accepted row never dereferences an empty result.
      EXPECT_FALSE(problem) << *problem;
    } else {
      // ASSERT leaves the test here if the address was wrongly accepted, because the next line
      // reads through the result.
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(SettingsForm, PageAddressesMustBeLoadableAndReadBackWhole) {
  struct Case {
    // Owns its characters because the over-long row is built at run time; a plain pointer into
    // that temporary would dangle once the table is filled.
    std::string text;
    const char* problem;
  };
  // Unlike a billing address, a page address may carry a port, a path and a query. The two bad
  // ports give different reasons: 0 is reported as a wrong port, while 70000, above the 65535
  // limit, makes the whole address incorrect.
  const Case cases[] = {
      {"http://192.168.1.10/bar", nullptr},
      {"https://cafe.local:8443/bar?x=1", nullptr},
      {"192.168.1.10:8080/bar", nullptr},  // loaded as http://
      {"file:///opt/tavro/demo/index.html", nullptr},
      {"", "请填写"},
      {"http://cafe local/bar", "空格"},
      {"http://cafe/\r\nbar", "控制字符"},
      {"ftp://cafe/bar", "地址不正确"},
      {"javascript:alert(1)", "地址不正确"},
      {"http:///bar", "地址不正确"},
      {"http://cafe/" + std::string(2100, 'a'), "太长"},
      // Hosts and ports that cannot exist are refused before a browser fails on them.
      {"192.168.1.300/bar", "IP 地址不正确"},
      {"http://192.168.1/bar", "IP 地址不正确"},
      {"http://cafe_bar.local/bar", "主机名中只能有"},
      {"http://-cafe/bar", "主机名不正确"},
      {"http://cafe:0/bar", "端口不正确"},
      {"http://cafe:70000/bar", "地址不正确"},
      {"http://[::1]:8080/bar", nullptr},
  };
  for (const Case& c : cases) {
    // Cuts the label to 40 characters so that the row of 2112 characters does not flood a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto problem = CheckPageAddress(c.text);
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

class SettingsSave : public ::testing::Test {
 protected:
  // Runs before each test on a new directory, so no test sees another's saves. The templates are
  // copies of the real ones in the source tree, and the port key is there to show that saving
  // leaves unrelated keys alone.
  void SetUp() override {
    WriteFile(dir_ / "cofin.ini", "[msg]\r\nmsgurl=http://10.0.0.1\r\n");
    WriteFile(dir_ / "SetConfig.ini", "[con]\r\nhttpurl=http://cafe/bar\r\n[web]\r\nport=8001\r\n");
    for (const char* t : {kXiaoShouTemplate, kJiaoBanTemplate})
      fs::copy_file(test::SourceDir() + "/templates/" + t, dir_ / t);
  }
  // Joins the four files a save can touch into one string, so a single comparison finds any
  // changed byte. The separator keeps text that moved from one file to the next from going
  // unnoticed.
  std::string Snapshot() {
    std::string all;
    for (const char* f : {"cofin.ini", "SetConfig.ini", kXiaoShouTemplate, kJiaoBanTemplate})
      all += ReadFile(dir_ / f) + "\n--\n";
    return all;
  }
  TempDir dir_;
  // Stands in for the system's printer list, so the tests need no real printers.
  const std::vector<std::string> installed_{"收银台", "厨房"};
};

TEST_F(SettingsSave, GoodValuesGoWhereTheStationReadsThemAndOnlyChangedOnes) {
  SettingsValues current = ReadSettingsValues(dir_.Path());
  EXPECT_EQ(current.msgUrl, "http://10.0.0.1");
  EXPECT_EQ(current.httpUrl, "http://cafe/bar");
  SettingsValues wanted = current;
  wanted.msgUrl = " 10.0.0.2 ";
  // Index 1 belongs to the kJiaoBanTemplate file and index 0 to kXiaoShouTemplate; the two
  // Printer() checks below fail if that order is swapped.
  wanted.printer[1] = "厨房";
  SaveResult r = SaveSettingsValues(dir_.Path(), current, wanted, installed_);
  EXPECT_FALSE(r.errors.Any());
  EXPECT_TRUE(r.msgUrlChanged);
  EXPECT_FALSE(r.httpUrlChanged);
  EXPECT_TRUE(r.printerChanged);
  const StationSettings saved = LoadStationSettings(dir_.Path());
  EXPECT_EQ(saved.billingHost, "10.0.0.2");
  // Read raw as well as through the station's loader, to prove that the surrounding spaces were
  // removed before the value was written.
  EXPECT_EQ(ReadIniString(dir_ / "cofin.ini", "msg", "msgurl", ""), "10.0.0.2");
  EXPECT_EQ(saved.pageAddress, "http://cafe/bar");
  EXPECT_EQ(ReportTemplate::Load(dir_ / kJiaoBanTemplate).Printer(), "厨房");
  EXPECT_EQ(ReportTemplate::Load(dir_ / kXiaoShouTemplate).Printer(), current.printer[0]);
  // Other keys of the files stay as they were.
  EXPECT_EQ(saved.webPort, 8001);
}

// The alerts' corner: bottom right until the owner chooses another, read back by the station as
// chosen; a value the station does not know gives the default again.
TEST_F(SettingsSave, TheAlertCornerIsWhereTheStationReadsIt) {
  SettingsValues current = ReadSettingsValues(dir_.Path());
  // Neither INI file from SetUp has an alertcorner key, so this is the default for a missing
  // value.
  EXPECT_EQ(current.alertCorner, AlertCorner::BottomRight);
  EXPECT_EQ(LoadStationSettings(dir_.Path()).alertCorner, AlertCorner::BottomRight);
  for (const AlertCornerChoice& c : kAlertCornerChoices) {
    SCOPED_TRACE(c.name);
    SettingsValues wanted = current;
    wanted.alertCorner = c.corner;
    const SaveResult r = SaveSettingsValues(dir_.Path(), current, wanted, installed_);
    EXPECT_FALSE(r.errors.Any());
    // Choosing the corner already in force must count as no change.
    EXPECT_EQ(r.alertCornerChanged, c.corner != current.alertCorner);
    EXPECT_FALSE(r.msgUrlChanged || r.httpUrlChanged || r.printerChanged);
    EXPECT_EQ(LoadStationSettings(dir_.Path()).alertCorner, c.corner);
    // Read again so that the next round is compared with what this round saved, not with the
    // starting value.
    current = ReadSettingsValues(dir_.Path());
    EXPECT_EQ(current.alertCorner, c.corner);
  }
  // The file now holds the last corner saved, so this expects top left to be the final entry of
  // kAlertCornerChoices; reordering that list breaks the check.
  EXPECT_EQ(ReadIniString(dir_ / "SetConfig.ini", "station", "alertcorner", ""), "topleft");
  EXPECT_EQ(ReadIniString(dir_ / "SetConfig.ini", "con", "httpurl", ""), "http://cafe/bar");
  WriteIniString(dir_ / "SetConfig.ini", "station", "alertcorner", "middle");
  EXPECT_EQ(LoadStationSettings(dir_.Path()).alertCorner, AlertCorner::BottomRight);
  EXPECT_EQ(ReadSettingsValues(dir_.Path()).alertCorner, AlertCorner::BottomRight);
}

TEST_F(SettingsSave, ABadValueWritesNothingAtAllAndSaysWhichOne) {
  const SettingsValues current = ReadSettingsValues(dir_.Path());
  const std::string before = Snapshot();
  struct Case {
    const char* name;
    std::function<void(SettingsValues&)> change;
    // Checks that the bad field is marked and its neighbour is not, so the dialog can point at the
    // right one.
    std::function<bool(const SettingsErrors&)> flagged;
  };
  const Case cases[] = {
      {"billing address with a port",
       [](SettingsValues& v) {
         v.msgUrl = "10.0.0.2:8885";
         v.httpUrl = "http://cafe/new";         // good, but not written either
         v.alertCorner = AlertCorner::TopLeft;  // nor this
       },
       [](const SettingsErrors& e) { return e.msgUrl && !e.httpUrl; }},
      {"page address empty",
       [](SettingsValues& v) {
         v.msgUrl = "10.0.0.3";
         v.httpUrl = "";
       },
       [](const SettingsErrors& e) { return !e.msgUrl && e.httpUrl; }},
      {"printer not installed", [](SettingsValues& v) { v.printer[0] = "早已卸载"; },
       [](const SettingsErrors& e) { return e.printer[0] && !e.printer[1]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsValues wanted = current;
    c.change(wanted);
    SaveResult r = SaveSettingsValues(dir_.Path(), current, wanted, installed_);
    EXPECT_TRUE(c.flagged(r.errors));
    EXPECT_FALSE(r.AnyChanged());
    // One bad field must hold back the good ones too, which is why the first two cases also change
    // a valid field.
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(SettingsSave, AWriteTheSystemRefusesIsReportedWithTheFile) {
  // The file has to go first, since a directory cannot be created under a name that a file still
  // holds.
  fs::remove(dir_ / "cofin.ini");
  fs::create_directory(dir_ / "cofin.ini");  // refused even for root
  SettingsValues current = ReadSettingsValues(dir_.Path());
  SettingsValues wanted = current;
  // A valid address, so the save passes the checks and fails only at writing; the reason therefore
  // appears in errors.write.
  wanted.msgUrl = "10.0.0.9";
  SaveResult r = SaveSettingsValues(dir_.Path(), current, wanted, installed_);
  ASSERT_TRUE(r.errors.write);
  EXPECT_NE(r.errors.write->find("cofin.ini"), std::string::npos) << *r.errors.write;
  // The changed flags tell what reached the disk, not what was asked for.
  EXPECT_FALSE(r.msgUrlChanged);
}

}  // namespace
}  // namespace tavro
