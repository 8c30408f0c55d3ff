// The owner's guide as the tray menu shows it: Markdown read into lines, and the guide itself
// names what the station shows on screen, so an owner can look up each text.
#include "station/OwnerGuide.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "station/NotificationHandler.h"
#include "web/PageErrorScreen.h"

namespace tavro {
namespace {

using Kind = GuideLine::Kind;

TEST(OwnerGuide, MarkdownBecomesPlainLinesOfTheirKind) {
  struct Case {
    const char* markdown;
    Kind kind;
    std::string text;
    int indent;
    bool numbered;
  };
  const Case cases[] = {
      {"# 使用说明", Kind::Title, "使用说明", 0, false},
      {"## 3. 设置", Kind::Heading, "3. 设置", 0, false},
      {"- **计费服务器地址**：`192.168.1.10`", Kind::Item, "计费服务器地址：192.168.1.10", 0,
       false},
      {"  - 链路测试", Kind::Item, "链路测试", 1, false},
      {"2. 安装结束时", Kind::Item, "2. 安装结束时", 0, true},
      {"#没有空格", Kind::Text, "#没有空格", 0, false},
      {"普通文字\r", Kind::Text, "普通文字", 0, false},
      {"", Kind::Text, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const auto lines = GuideLines(c.markdown);
    if (std::string(c.markdown).empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, c.kind);
    EXPECT_EQ(lines[0].text, c.text);
    EXPECT_EQ(lines[0].indent, c.indent);
    EXPECT_EQ(lines[0].numbered, c.numbered);
  }
  // Code blocks stay as they are, marks and all, also inside a list item; the fences go.
  for (const char* block : {"```\nsudo adduser **x** tavro\n```\n- 后面",
                            "   ```\n   sudo adduser **x** tavro\n   ```\n- 后面"}) {
    SCOPED_TRACE(block);
    const auto code = GuideLines(block);
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(code[0].kind, Kind::Code);
    EXPECT_EQ(code[0].text, "sudo adduser **x** tavro");
    EXPECT_EQ(code[1].kind, Kind::Item);
  }
}

TEST(OwnerGuide, IsFoundBesideTheProgramAndNamesWhatTheStationShows) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "docs");
  test::WriteFile(dir / "docs/owner-guide.md", "# x\n");
  EXPECT_EQ(OwnerGuidePath(dir.Path()), dir.Path() + "docs/owner-guide.md");

  const std::string guide = test::ReadFile(test::SourceDir() + "/docs/owner-guide.md");
  ASSERT_LE(guide.size(), kOwnerGuideMaxBytes);
  const auto lines = GuideLines(guide);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].kind, Kind::Title);
  for (const std::string& text :
       {std::string(kAlertCaption), std::string(kPageErrorTitle), std::string("收银页面地址"),
        std::string("吧台商品销售 - 未连接"), std::string("退出吧台程序？"),
        std::string("吧台商品销售 - 无法保存付款记录"), std::string("吧台商品销售 - 无法启动"),
        std::string("已加入打印队列，打印机暂停"), std::string("使用说明")}) {
    EXPECT_NE(guide.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavro
