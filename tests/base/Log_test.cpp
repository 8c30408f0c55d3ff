#include "base/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace tavro {
namespace {

// Each call writes to its type's file, the tag after the text as log readers search for it, and
// nothing of another call's type.
TEST(Log, EachCallWritesItsTypeWithTheTagAfterTheText) {
  test::ScopedLogFolder log;
  LogInfo("TWebHost", "页面已载入");
  LogWarning("TPlaySound.Execute", "语音播报恢复正常");
  LogError(kNoTag, "no tag");
  Log(LogType::Exception, "main", "a=b");
  struct Case {
    LogType type;
    const char* entry;  // the whole entry after the time stamp
    const char* absent;
  } cases[] = {
      {LogType::Normal, " 页面已载入=TWebHost=\r\n\r\n", "恢复正常"},
      {LogType::Warning, " 语音播报恢复正常=TPlaySound.Execute=\r\n\r\n", "no tag"},
      {LogType::Error, " no tag\r\n\r\n", "=\r\n"},
      {LogType::Exception, " a=b=main=\r\n\r\n", "页面"},
  };
  for (const Case& c : cases) {
    const std::string text = log.Text(c.type);
    EXPECT_NE(text.find(c.entry), std::string::npos) << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
  }
  EXPECT_EQ(TaggedLogText("Tag", ""), "=Tag=");
  EXPECT_EQ(TaggedLogText(kNoTag, "x"), "x");
}

}  // namespace
}  // namespace tavro
