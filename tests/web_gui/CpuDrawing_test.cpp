// The environment settings that keep the graphics driver out of the station's process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "web/gtk/CpuDrawing.h"

namespace tavro {
namespace {

using test::TempDir;
using test::WriteFile;

std::optional<std::string> Env(const char* name) {
  // A null result becomes nullopt, which keeps an unset variable apart from an empty one. The
  // value is copied because a later setenv can invalidate the pointer.
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Puts the variables back as the test found them, so the program's other tests are not affected.
class SavedEnv {
 public:
  // Must be constructed before the test's first change, since the values are read here.
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* n : names) saved_.emplace_back(n, Env(n));
  }
  ~SavedEnv() {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset has to be removed again, because an empty value would still
      // count as set.
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(CpuDrawingTest, RenderDeviceIsTheFirstRenderNodeOrNone) {
  TempDir none, some;
  // renderD129 is created before renderD128, so the expected answer follows from the names and not
  // from the order of creation. The other two names must be passed over.
  for (const char* f : {"card0", "renderD129", "renderD128", "by-path"})
    WriteFile(some.Path() + f, "");
  struct Case {
    std::string folder, expected;
  } cases[] = {
      {some.Path(), some.Path() + "renderD128"},
      {none.Path(), none.Path() + "none"},
      {none.Path() + "missing", none.Path() + "missing/none"},
  };
  // The last case has no trailing slash and the folder does not exist, yet the result still needs
  // the separator before "none".
  for (const auto& c : cases) EXPECT_EQ(RenderDeviceFile(c.folder), c.expected) << c.folder;
}

TEST(CpuDrawingTest, GtkSettingGoesBackAndAUserRenderDeviceIsKept) {
  SavedEnv saved({"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                  "WEBKIT_WEB_RENDER_DEVICE_FILE"});
  // Runs once with a value to bring back and once with the variable unset.
  for (std::optional<std::string> start :
       {std::optional<std::string>("debug"), std::optional<std::string>()}) {
    if (start)
      setenv("GDK_GL", start->c_str(), 1);
    else
      unsetenv("GDK_GL");
    // Stands for the user's own choice, which DrawWithoutGpu must leave alone.
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129", 1);
    DrawWithoutGpu();
    EXPECT_EQ(Env("GDK_GL"), "disable");
    EXPECT_EQ(Env("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
    EXPECT_EQ(Env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_EQ(Env("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/dev/dri/renderD129");
    RestoreGtkGlSetting();
    // Compares optionals, so in the second round GDK_GL must be unset again, not merely empty.
    EXPECT_EQ(Env("GDK_GL"), start);
    // The WebKit settings stay for the web processes WebKit starts later.
    EXPECT_EQ(Env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  }
}

}  // namespace
}  // namespace tavro
